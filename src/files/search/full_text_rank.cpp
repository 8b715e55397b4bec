#include "files/search/full_text_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>
#include <unordered_map>

#include "files/db/cache_size.h"
#include "files/db/varint.h"
#include "files/search/full_text_fold.h"
#include "files/search/full_text_postings.h"
#include "files/search/query_text.h"
#include "logging/log.h"
#include "shell/runtime.h"
#include "text/utf8.h"

namespace diver::files::search {

namespace {

using db::SqlResult;
using db::SqlValue;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<FullTextTotals> decode_averages(std::span<const unsigned char> record, int columns) {
  std::size_t at = 0;
  auto rows = db::read_varint(record, at);
  if (!rows) return std::nullopt;
  FullTextTotals totals{static_cast<std::int64_t>(*rows), 0};
  for (int column = 0; column < columns; ++column) {
    auto size = db::read_varint(record, at);
    if (!size) return std::nullopt;
    totals.tokens += static_cast<std::int64_t>(*size);
  }
  return totals;
}

std::optional<std::vector<std::string>> ascii_phrases(std::string_view trimmed) {
  std::vector<std::string> phrases;
  for (std::string_view word : split_unicode_whitespace(trimmed)) {
    if (count_scalars(word) < 3) continue;
    if (!foldable(word)) return std::nullopt;
    std::string folded(word);
    for (char& c : folded) c = lower(c);
    phrases.push_back(std::move(folded));
  }
  if (phrases.empty()) return std::nullopt;
  return phrases;
}

bool foldable(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

std::int64_t trigram_tokens(std::string_view text) {
  return text.size() >= 3 ? static_cast<std::int64_t>(text.size() - 2) : 0;
}

std::int64_t occurrences(std::string_view text, std::string_view phrase) {
  if (phrase.empty() || text.size() < phrase.size()) return 0;
  std::int64_t count = 0;
  const auto first = static_cast<unsigned char>(phrase.front());
  // For a letter, `| 0x20` folds exactly its two cases onto it; other bytes compare as they are.
  const unsigned char fold = first >= 'a' && first <= 'z' ? 0x20 : 0;
  for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) | fold) != first) continue;
    std::size_t k = 1;
    while (k < phrase.size() && lower(text[at + k]) == phrase[k]) ++k;
    if (k == phrase.size()) ++count;
  }
  return count;
}

Bm25::Bm25(FullTextTotals totals, const std::vector<std::int64_t>& hits) {
  // The operations and their order are SQLite's, so that the doubles come out the same.
  average_ = static_cast<double>(totals.tokens) / static_cast<double>(totals.rows);
  for (std::int64_t hit : hits) {
    double idf =
        std::log((static_cast<double>(totals.rows - hit) + 0.5) / (static_cast<double>(hit) + 0.5));
    // SQLite's floor; a count above the table's rows (never within one state of the table)
    // gives no NaN either.
    if (!(idf > 0.0)) idf = 1e-6;
    idf_.push_back(idf);
  }
}

double Bm25::saturation(double frequency, std::int64_t tokens) const {
  const double k1 = 1.2;
  const double b = 0.75;
  const double d = static_cast<double>(tokens);
  return (frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * d / average_));
}

double Bm25::combine(std::span<const double> saturations) const {
  double score = 0.0;
  for (std::size_t i = 0; i < idf_.size() && i < saturations.size(); ++i)
    score += idf_[i] * saturations[i];
  return -1.0 * score;
}

db::SqlResult<void> ReadSnapshot::begin() {
  if (open_ || connection_.in_transaction()) return {};
  auto begun = connection_.execute("BEGIN");
  if (!begun) return std::unexpected(begun.error());
  open_ = true;
  return {};
}

void ReadSnapshot::end() {
  if (!open_) return;
  open_ = false;
  if (auto done = connection_.execute("COMMIT"); !done)
    log::warn(log::kSqlTarget, "ending a search's read failed: {}", done.error());
}

double Bm25::score(std::span<const double> frequencies, std::int64_t tokens) const {
  double score = 0.0;
  for (std::size_t i = 0; i < idf_.size() && i < frequencies.size(); ++i)
    score += idf_[i] * saturation(frequencies[i], tokens);
  return -1.0 * score;
}

bool ranks_before(const RankedMatch& a, const RankedMatch& b) {
  if (a.rank_class != b.rank_class) return a.rank_class < b.rank_class;
  if (a.score != b.score) return a.score < b.score;
  if (a.last_modified != b.last_modified) return a.last_modified > b.last_modified;
  return a.id < b.id;
}

bool valid_without_nul(std::string_view text) {
  return text.find('\0') == std::string_view::npos && text::is_valid_utf8(text);
}

std::optional<std::int64_t> name_rank_class(std::string_view name, std::string_view trimmed) {
  // Valid UTF-8 without NUL on both sides: NOCASE and LIKE then compare whole characters, ASCII
  // letters folded, which is comparing bytes with ASCII letters folded.
  if (!foldable(name) && !valid_without_nul(name)) return std::nullopt;
  if (name.size() < trimmed.size()) return 2;
  for (std::size_t i = 0; i < trimmed.size(); ++i)
    if (lower(name[i]) != lower(trimmed[i])) return 2;
  return name.size() == trimmed.size() ? 0 : 1;
}

namespace {

// The first `keep` keys offered, kept in a heap whose top is the one that ranks last.
class Best {
 public:
  explicit Best(std::size_t keep) : keep_(keep) {}
  void offer(const RankedMatch& key) {
    if (keep_ == 0) return;
    if (heap_.size() < keep_) {
      heap_.push_back(key);
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    } else if (ranks_before(key, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
      heap_.back() = key;
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    }
  }
  std::vector<RankedMatch>& keys() { return heap_; }

 private:
  std::size_t keep_;
  std::vector<RankedMatch> heap_;
};

constexpr std::string_view kPhraseCount =
    "SELECT count(*) FROM file_search WHERE file_search MATCH ?";
// Per full-text row of the range: its `files` row's id (null when it has none), last-modified,
// name and path; bm25() where SQLite must fold the texts (null where this pass does, which
// `ascii_texts` tells without a copy of either text). The rank class is computed here.
constexpr std::string_view kRangePass =
    "SELECT f.id, f.last_modified, f.name, f.path,\n"
    "CASE WHEN ascii_texts(f.name, f.path) THEN NULL ELSE bm25(file_search, 8.0, 1.0) END\n"
    "FROM file_search\n"
    "LEFT JOIN files f ON f.id = file_search.rowid\n"
    "WHERE file_search MATCH ? AND file_search.rowid BETWEEN ? AND ?";

// Threads counting the phrases of a query beside its pass, at most.
constexpr std::size_t kMostCounters = 4;

// SQLite refuses LIKE patterns longer than this (its default limit); such a query is left to the
// statement, which fails as it always did.
constexpr std::size_t kLongestLikePattern = 50000;

struct Range {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

std::vector<Range> split_ids(std::int64_t last_id, RangeSplit split) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  const std::int64_t each = std::max<std::int64_t>(split.rows_each, 1);
  const std::int64_t most = static_cast<std::int64_t>(std::max<std::size_t>(split.pieces, 1));
  const std::int64_t count = std::clamp<std::int64_t>(last_id / each, 1, most);
  std::vector<Range> ranges;
  const std::int64_t step = last_id / count;
  for (std::int64_t i = 0; i < count; ++i)
    ranges.push_back({i == 0 ? lowest : i * step + 1, i == count - 1 ? highest : (i + 1) * step});
  return ranges;
}

// `work(slot, range, connection)` reads one range and says how many full-text rows it met.
// Rows of one piece read between two looks at the program's end.
constexpr std::size_t kRowsBetweenStops = 4096;

using RangeWork = std::function<SqlResult<std::int64_t>(std::size_t, Range, db::Connection&)>;

// What tells two read transactions apart for the ranking: the full-text table's structure
// record (which every write to the table changes), its averages and the last row id.
struct StateStamp {
  std::vector<unsigned char> structure;
  std::vector<unsigned char> averages;
  std::int64_t last_id = 0;
  bool operator==(const StateStamp&) const = default;
};

constexpr std::string_view kStampRecords =
    "SELECT id, block FROM file_search_data WHERE id IN (1, 10)";

SqlResult<StateStamp> read_stamp(db::Connection& connection) {
  StateStamp stamp;
  auto records = connection.prepare(kStampRecords);
  if (!records) return std::unexpected(records.error());
  db::Statement& s = **records;
  while (true) {
    auto row = s.step();
    if (!row) {
      s.reset();
      return std::unexpected(row.error());
    }
    if (!*row) break;
    if (s.column_type(1) != db::ColumnType::Blob) continue;
    auto block = s.column_blob(1);
    (s.column_int(0) == 1 ? stamp.averages : stamp.structure).assign(block.begin(), block.end());
  }
  s.reset();
  auto last = connection.prepare("SELECT max(id) FROM files");
  if (!last) return std::unexpected(last.error());
  auto row = (*last)->step();
  if (!row) {
    (*last)->reset();
    return std::unexpected(row.error());
  }
  if (*row) stamp.last_id = (*last)->column_int(0);
  (*last)->reset();
  return stamp;
}

// Opens a read transaction on a helper's connection; true when it sees `expected`'s state.
bool sees_state(ReadSnapshot& snapshot, db::Connection& connection, const StateStamp& expected) {
  if (auto begun = snapshot.begin(); !begun) return false;
  auto stamp = read_stamp(connection);
  return stamp && *stamp == expected;
}

std::unexpected<std::string> search_stopped() {
  return std::unexpected(std::string(kSearchStopped));
}

// Runs `work(i, connection)` for pieces `from` to `count - 1`, shared by `own` and as many more
// connections (up to `split.connections` in all) as the pool gives without waiting, a piece to
// a slot; a helper whose read does not see `state` leaves its pieces to the others. The first
// error wins. At the program's end no further piece is started.
SqlResult<void> share_pieces(
    db::ConnectionPool& pool, db::Connection& own, std::size_t from, std::size_t count,
    RangeSplit split, const StateStamp& state, const std::stop_token& stop,
    const std::function<SqlResult<void>(std::size_t, db::Connection&)>& work) {
  std::atomic<std::size_t> next{from};
  std::vector<SqlResult<void>> results(count);
  auto drain = [&](db::Connection& connection) {
    for (std::size_t i = next++; i < count && !stop.stop_requested(); i = next++)
      results[i] = work(i, connection);
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted =
        count - from < 2 ? 0 : std::min(split.connections - 1, count - from - 1);
    for (std::size_t h = 0; h < wanted; ++h) {
      // A helper is a thread of its own: it looks at the stop it was handed.
      helpers.emplace_back([&] {
        if (next.load() >= count || stop.stop_requested()) return;
        auto connection = pool.try_acquire();
        if (!connection) {
          log::warn(log::kSqlTarget, "search helper without a connection: {}", connection.error());
          return;
        }
        if (!*connection) return;
        db::CacheSize cache(***connection, kSearchCacheKib);
        // A helper whose read began after another commit leaves its ranges to the others.
        ReadSnapshot snapshot(***connection);
        if (sees_state(snapshot, ***connection, state)) drain(***connection);
      });
    }
    drain(own);
  }
  if (stop.stop_requested()) return search_stopped();
  for (auto& result : results)
    if (!result) return std::unexpected(result.error());
  return {};
}

// Runs `work` over all of `pieces`, first the first piece on `own`. When that met many rows,
// the rest is shared out (`share_pieces`); else `own` reads the rest as one range, in slot 1.
// The first error wins. At the program's end no further piece is started.
SqlResult<void> over_ranges(db::ConnectionPool& pool, db::Connection& own,
                            const std::vector<Range>& pieces, RangeSplit split,
                            const StateStamp& state, const std::stop_token& stop,
                            const RangeWork& work) {
  if (stop.stop_requested()) return search_stopped();
  auto first = work(0, pieces.front(), own);
  if (!first) return std::unexpected(first.error());
  if (pieces.size() == 1) return {};
  if (stop.stop_requested()) return search_stopped();
  if (split.connections < 2 || *first < split.rows_before_help) {
    auto rest = work(1, {pieces[1].first, pieces.back().last}, own);
    if (!rest) return std::unexpected(rest.error());
    return {};
  }
  return share_pieces(pool, own, 1, pieces.size(), split, state, stop,
                      [&](std::size_t i, db::Connection& connection) -> SqlResult<void> {
                        auto done = work(i, pieces[i], connection);
                        if (!done) return std::unexpected(done.error());
                        return {};
                      });
}

// Rows come in table order, which is mostly walk order: neighbours share their folder. A phrase
// without "/" cannot occur across a "/", so a path's places are its folder's (counted once per
// run of rows in that folder) plus its last component's.
class PathPlaces {
 public:
  explicit PathPlaces(const std::vector<std::string>& phrases) : phrases_(phrases) {
    split_ = std::none_of(phrases.begin(), phrases.end(),
                          [](const std::string& p) { return p.find('/') != std::string::npos; });
    folder_places_.resize(phrases.size());
  }

  // False when the path is not foldable; else `places[i]` holds phrase i's places in it.
  bool count(std::string_view path, std::span<std::int64_t> places) {
    const std::size_t slash = split_ ? path.rfind('/') : std::string_view::npos;
    std::string_view rest = path;
    if (slash != std::string_view::npos) {
      const std::string_view folder = path.substr(0, slash + 1);
      if (!known_ || folder != folder_) {
        folder_.assign(folder);
        known_ = true;
        folder_foldable_ = foldable(folder);
        if (folder_foldable_)
          for (std::size_t i = 0; i < phrases_.size(); ++i)
            folder_places_[i] = occurrences(folder, phrases_[i]);
      }
      if (!folder_foldable_) return false;
      rest = path.substr(slash + 1);
    }
    if (!foldable(rest)) return false;
    for (std::size_t i = 0; i < phrases_.size(); ++i)
      places[i] = occurrences(rest, phrases_[i]) +
                  (slash != std::string_view::npos ? folder_places_[i] : 0);
    return true;
  }

 private:
  const std::vector<std::string>& phrases_;
  bool split_ = true;
  bool known_ = false;
  bool folder_foldable_ = false;
  std::string folder_;
  std::vector<std::int64_t> folder_places_;
};

// The distinct bit patterns of doubles met; few in practice (a row's saturation depends only on
// its frequency and size), so a small open-addressing table without a node per value.
class BitsSet {
 public:
  void insert(std::uint64_t bits) {
    if (bits == 0) {
      has_zero_ = true;
      return;
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(bits);
  }
  template <typename F>
  void each(F&& f) const {
    if (has_zero_) f(std::uint64_t{0});
    for (std::uint64_t bits : slots_)
      if (bits != 0) f(bits);
  }

 private:
  void place(std::uint64_t bits) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = (bits * 0x9E3779B97F4A7C15ull) >> 32 & mask;; at = (at + 1) & mask) {
      if (slots_[at] == bits) return;
      if (slots_[at] == 0) {
        slots_[at] = bits;
        ++size_;
        return;
      }
    }
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    size_ = 0;
    for (std::uint64_t bits : old)
      if (bits != 0) place(bits);
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  bool has_zero_ = false;
};

// What one range's pass found.
struct RangePass {
  explicit RangePass(std::size_t keep) : best(keep) {}
  std::int64_t full_text_rows = 0;
  std::int64_t matches = 0;
  Best best;
  // Scored by bm25() while the phrase's weight is not known yet: kept apart, every one.
  std::vector<RankedMatch> scored;
  // The distinct saturations met per rank class, while the weight is not known yet.
  std::array<BitsSet, 3> saturations;
  // Several phrases whose weights are being counted meanwhile: each match's key, size and
  // weighted frequencies (`frequencies` holds one run of them per key), scored at the end.
  std::vector<RankedMatch> unscored;
  std::vector<std::int64_t> unscored_tokens;
  std::vector<double> frequencies;
  bool plain = true;
};

// The full-text rows that match one quoted phrase, in the whole table.
SqlResult<std::int64_t> count_phrase(db::Connection& connection, const std::string& quoted_word) {
  auto count = connection.prepare(kPhraseCount);
  if (!count) return std::unexpected(count.error());
  db::Statement& s = **count;
  auto bound = s.bind_all({quoted_word});
  if (!bound) return std::unexpected(bound.error());
  auto row = s.step();
  if (!row) {
    s.reset();
    return std::unexpected(row.error());
  }
  const std::int64_t hits = *row ? s.column_int(0) : 0;
  s.reset();
  return hits;
}

// Where the phrase begins for a trigram found at `places` that lies `offset` characters into it.
void phrase_starts(std::span<const std::uint64_t> places, std::uint32_t offset,
                   std::vector<std::uint64_t>& out) {
  for (std::uint64_t place : places)
    if ((place & 0xFFFF'FFFFu) >= offset) out.push_back(place - offset);
}

// One of a phrase's distinct trigrams, with the places it holds in the phrase.
struct Gram {
  std::string token;
  std::vector<std::uint32_t> offsets;
  std::int64_t pages = 0;  // how long its lists are, about
};

// The rows (in all of `lists`, which are `grams`' first ones) where the trigrams sit side by side
// in the phrase's order; none when a position list does not decode.
std::optional<std::vector<std::int64_t>> rows_in_line(const std::vector<TermRows>& lists,
                                                      const std::vector<Gram>& grams,
                                                      const std::vector<std::int64_t>& rows) {
  std::vector<std::int64_t> out;
  std::vector<std::size_t> at(lists.size(), 0);
  std::vector<std::uint64_t> places, starts, theirs, kept;
  for (std::int64_t row : rows) {
    bool first = true;
    for (std::size_t l = 0; l < lists.size() && (first || !starts.empty()); ++l) {
      const std::vector<std::int64_t>& in = lists[l].list.rows;
      at[l] = static_cast<std::size_t>(
          std::lower_bound(in.begin() + static_cast<std::ptrdiff_t>(at[l]), in.end(), row) -
          in.begin());
      if (at[l] == in.size() || in[at[l]] != row) return std::nullopt;
      places.clear();
      if (!lists[l].places(at[l], places)) return std::nullopt;
      for (std::uint32_t offset : grams[l].offsets) {
        theirs.clear();
        phrase_starts(places, offset, theirs);
        if (first) {
          starts.swap(theirs);
          first = false;
        } else {
          kept.clear();
          std::set_intersection(starts.begin(), starts.end(), theirs.begin(), theirs.end(),
                                std::back_inserter(kept));
          starts.swap(kept);
        }
        if (starts.empty()) break;
      }
    }
    if (!starts.empty()) out.push_back(row);
  }
  return out;
}

// The tokens the trigram tokenizer makes of `text`, and an ASCII phrase's places in it counted
// on its bytes, when both are plain: ASCII text, or text whose other characters are letters of
// the Latin ranges (U+00A0 to U+02FF, two bytes each in UTF-8) that the tokenizer folds onto no
// ASCII letter. Folded, such a letter is still no ASCII character, and its bytes are none, so
// the phrase occurs where the ASCII folding of the bytes finds it. Left out: U+0130 and U+017F,
// which case folding may take to 'i' and 's'. None for any other text.
std::optional<std::size_t> plain_characters(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at, ++characters) {
    // Eight ASCII bytes other than NUL at once: most texts are such runs.
    if (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      constexpr std::uint64_t highs = 0x8080'8080'8080'8080ull;
      constexpr std::uint64_t ones = 0x0101'0101'0101'0101ull;
      if ((word & highs) == 0 && ((word - ones) & ~word & highs) == 0) {
        at += 7;
        characters += 7;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == 0) return std::nullopt;
    if (byte < 0x80) continue;
    if (byte < 0xC2 || byte > 0xCB || at + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    if ((byte == 0xC4 && next == 0xB0) || (byte == 0xC5 && next == 0xBF)) return std::nullopt;
    ++at;
  }
  return characters;
}

std::int64_t tokens_of(std::size_t characters) {
  return characters >= 3 ? static_cast<std::int64_t>(characters - 2) : 0;
}

std::optional<std::int64_t> plain_tokens(std::string_view text) {
  const auto characters = plain_characters(text);
  if (!characters) return std::nullopt;
  return tokens_of(*characters);
}

// The name and path of a `files` row that the lists' way ranks itself: its id and time
// numbers, both texts text; none for any other row.
struct TypedTexts {
  std::string_view name, path;
};

std::optional<TypedTexts> typed_texts(const db::Statement& row, const FileRowColumns& columns) {
  if (row.column_type(columns.id) != db::ColumnType::Integer ||
      row.column_type(columns.last_modified) != db::ColumnType::Integer ||
      row.column_type(columns.name) != db::ColumnType::Text ||
      row.column_type(columns.path) != db::ColumnType::Text)
    return std::nullopt;
  return TypedTexts{row.column_view(columns.name), row.column_view(columns.path)};
}

// Such a row's texts with its tokens, both texts plain (`plain_tokens`); none for any other row.
struct RankableTexts {
  std::string_view name, path;
  std::int64_t tokens = 0;
};

std::optional<RankableTexts> rankable_texts(const db::Statement& row,
                                            const FileRowColumns& columns) {
  const auto texts = typed_texts(row, columns);
  if (!texts) return std::nullopt;
  const auto in_name = plain_tokens(texts->name);
  const auto in_path = plain_tokens(texts->path);
  if (!in_name || !in_path) return std::nullopt;
  return RankableTexts{texts->name, texts->path, *in_name + *in_path};
}

// The tokens of rows' plain texts and each phrase's places in their name and path, folded as
// the tokenizer folds them. The rows come in table order, which is mostly walk order: a run of
// rows shares its folder, counted once while it repeats (a phrase without "/" cannot occur
// across one), and a path's last component is mostly the row's name, counted once for both.
class PlainTextCounts {
 public:
  explicit PlainTextCounts(const std::vector<std::string>& phrases)
      : phrases_(phrases),
        split_(std::none_of(phrases.begin(), phrases.end(), [](const std::string& p) {
          return p.find('/') != std::string::npos;
        })) {}

  // False when a text is not plain; else the row's tokens, and phrase i's places in the name
  // and the path in `in_name[i]` and `in_path[i]`.
  bool count(std::string_view name, std::string_view path, std::int64_t& tokens,
             std::span<std::int64_t> in_name, std::span<std::int64_t> in_path) {
    const std::size_t slash = split_ ? path.rfind('/') : std::string_view::npos;
    std::string_view rest = path;
    std::size_t folder_characters = 0;
    if (slash != std::string_view::npos) {
      const std::string_view folder = path.substr(0, slash + 1);
      if (!known_ || folder != folder_) {
        folder_.assign(folder);
        known_ = true;
        folder_plain_ = measure(folder, folder_part_);
      }
      if (!folder_plain_) return false;
      folder_characters = folder_part_.characters;
      rest = path.substr(slash + 1);
    }
    if (!measure(name, name_part_)) return false;
    const Part* last = &name_part_;
    if (rest != name) {
      if (!measure(rest, rest_part_)) return false;
      last = &rest_part_;
    }
    tokens = tokens_of(name_part_.characters) + tokens_of(folder_characters + last->characters);
    for (std::size_t i = 0; i < phrases_.size(); ++i) {
      in_name[i] = name_part_.places[i];
      in_path[i] = last->places[i] + (slash != std::string_view::npos ? folder_part_.places[i] : 0);
    }
    return true;
  }

 private:
  struct Part {
    std::size_t characters = 0;
    std::vector<std::int64_t> places;
  };

  bool measure(std::string_view text, Part& part) {
    const auto characters = plain_characters(text);
    if (!characters) return false;
    part.characters = *characters;
    part.places.resize(phrases_.size());
    for (std::size_t i = 0; i < phrases_.size(); ++i)
      part.places[i] = folded_occurrences(text, phrases_[i], scratch_);
    return true;
  }

  const std::vector<std::string>& phrases_;
  bool split_ = true;
  bool known_ = false;
  bool folder_plain_ = false;
  std::string folder_;
  Part folder_part_, name_part_, rest_part_;
  std::string scratch_;
};

// Where each character of a folded phrase begins, and its end; none unless each is ASCII (not
// NUL) or a folded letter of U+0080 to U+02FF other than U+0130 and U+017F, as `latin_phrases`
// gives them.
std::optional<std::vector<std::size_t>> character_starts(std::string_view phrase) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < phrase.size(); ++at) {
    starts.push_back(at);
    const auto byte = static_cast<unsigned char>(phrase[at]);
    if (byte == 0) return std::nullopt;
    if (byte < 0x80) continue;
    if (byte < 0xC2 || byte > 0xCB || at + 1 >= phrase.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(phrase[at + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    const char32_t c = (char32_t{byte} & 0x1F) << 6 | (char32_t{next} & 0x3F);
    if (c == 0x130 || c == 0x17F || latin_fold(c) != c) return std::nullopt;
    ++at;
  }
  starts.push_back(phrase.size());
  return starts;
}

// Characters of a phrase `character_starts` takes, at least three; else none.
std::optional<std::size_t> phrase_characters(std::string_view phrase) {
  const auto starts = character_starts(phrase);
  if (!starts || starts->size() < 4) return std::nullopt;
  return starts->size() - 1;
}

// The distinct trigrams of a folded phrase (at least three characters), each with its places in
// it and the pages its lists span in `reader`, in the order they first occur.
SqlResult<std::vector<Gram>> phrase_grams(PostingReader& reader, const std::string& phrase) {
  std::vector<Gram> grams;
  std::unordered_map<std::string_view, std::size_t> seen;
  // A trigram is three characters; its place in the lists counts characters too.
  const std::vector<std::size_t> starts =
      character_starts(phrase).value_or(std::vector<std::size_t>{});
  for (std::size_t at = 0; at + 3 < starts.size(); ++at) {
    const std::string_view token =
        std::string_view(phrase).substr(starts[at], starts[at + 3] - starts[at]);
    auto [same, fresh] = seen.try_emplace(token, grams.size());
    if (fresh)
      grams.push_back({std::string(token), {static_cast<std::uint32_t>(at)}});
    else
      grams[same->second].offsets.push_back(static_cast<std::uint32_t>(at));
  }
  for (Gram& gram : grams) {
    auto pages = reader.pages(gram.token);
    if (!pages) return std::unexpected(pages.error());
    gram.pages = *pages;
  }
  return grams;
}

constexpr std::string_view kRowById = "SELECT * FROM files WHERE id = ?";
// Entries of a common phrase's rarest list up to which its lists are walked.
constexpr std::int64_t kMostRowsToWalk = 50'000;
// A first list spanning more pages than this (some 600 entries each) is long: the MATCH pass
// does better.
constexpr std::int64_t kMostPagesFirst = 100;
// Reading one more list pays while it spans fewer pages than a fourth of the rows still to
// check (a page holds hundreds of entries; a row costs a look-up of its texts).
constexpr std::size_t kRowsPerPage = 4;
// Rows to line up by their places at most (a few decoded lists each).
constexpr std::size_t kMostRowsToAlign = 50'000;
// More rows to check than this: the MATCH pass, which reads them in table order, does better.
constexpr std::size_t kMostRowsToCheck = 5'000;

}  // namespace

SqlResult<std::optional<TopMatches>> rare_phrase_matches(
    db::Connection& connection, const std::string& phrase, std::string_view trimmed,
    const std::string& scope_prefix, std::size_t keep, FullTextTotals totals,
    db::ConnectionPool* pool, RangeSplit split) {
  using Nothing = std::optional<TopMatches>;
  if (!phrase_characters(phrase) || totals.rows <= 0) return Nothing();
  auto reader = PostingReader::open(connection);
  if (!reader) return std::unexpected(reader.error());
  if (!*reader) return Nothing();

  auto found_grams = phrase_grams(**reader, phrase);
  if (!found_grams) return std::unexpected(found_grams.error());
  std::vector<Gram> grams = std::move(*found_grams);
  std::stable_sort(grams.begin(), grams.end(),
                   [](const Gram& a, const Gram& b) { return a.pages < b.pages; });
  // A common phrase: its covering trigrams' lists walked side by side and the matches' rows read
  // in id order, on one connection, cost less than the MATCH pass's join while the rarest list
  // is not very long (its entries take some five or six bytes); beyond, the MATCH pass, shared
  // out over connections, does better.
  // (A structure record that lies may give any number of pages.)
  const std::int64_t page_bytes = std::max<std::int64_t>((*reader)->page_bytes(), 1);
  const std::int64_t rarest =
      grams.front().pages > std::numeric_limits<std::int64_t>::max() / page_bytes
          ? std::numeric_limits<std::int64_t>::max()
          : grams.front().pages * page_bytes / 6;
  const auto walked = [&]() -> SqlResult<Nothing> {
    if (rarest > kMostRowsToWalk) return Nothing();
    return several_phrase_matches(connection, {phrase}, trimmed, scope_prefix, keep, totals, pool,
                                  split);
  };
  // So many rows for the rarest trigram (or a twentieth of the table): the phrase is a common
  // one.
  const auto common = [&](std::int64_t rows) {
    return rows > static_cast<std::int64_t>(kMostRowsToAlign) ||
           rows > std::max<std::int64_t>(totals.rows / 20, kMostRowsToCheck);
  };
  // Told before reading it from its pages' size: an entry takes some five or six bytes, and
  // counting eight errs towards reading.
  if (grams.front().pages > kMostPagesFirst ||
      common(grams.front().pages * (*reader)->page_bytes() / 8))
    return walked();

  // The rows of the rarest lists, as long as reading one more costs less than the rows it may
  // rule out; each list after the first is read only for the rows still in, and once the rows
  // are few, only those where the lists' trigrams sit in the phrase's order stay in.
  std::vector<TermRows> lists;
  std::vector<std::int64_t> rows;
  bool aligned = true;
  std::size_t read = 0;
  for (; read < grams.size(); ++read) {
    const Gram& gram = grams[read];
    if (read > 0 &&
        (rows.empty() || static_cast<std::size_t>(gram.pages) * kRowsPerPage > rows.size()))
      break;
    const std::size_t before = rows.size();
    auto list = (*reader)->rows(gram.token, read > 0 ? &rows : nullptr);
    if (!list) return std::unexpected(list.error());
    if (!*list) return Nothing();
    rows = (*list)->list.rows;
    // Also a common phrase: a list that hardly thins many rows out (nor will the longer ones
    // after it).
    if (read == 0 && common(static_cast<std::int64_t>(rows.size()))) return walked();
    if (read > 0 && rows.size() > kMostRowsToCheck && rows.size() * 2 > before) return walked();
    lists.push_back(std::move(**list));
    aligned = lists.size() == 1 && gram.offsets.size() == 1;
    if (!aligned && rows.size() <= kMostRowsToAlign) {
      auto kept = rows_in_line(lists, grams, rows);
      if (!kept) return Nothing();
      rows = std::move(*kept);
      aligned = true;
    }
  }
  // With every trigram read the rows are the MATCH's own; else their texts decide.
  const bool exact = read == grams.size();
  if (!aligned) {
    if (rows.size() > kMostRowsToAlign) return walked();
    auto kept = rows_in_line(lists, grams, rows);
    if (!kept) return Nothing();
    rows = std::move(*kept);
  }
  if (rows.size() > kMostRowsToCheck) return walked();

  struct Found {
    RankedMatch key;
    double frequency;
    std::int64_t tokens;
  };
  std::vector<Found> found;
  // The found rows whole, for the page: read here, they need no second look-up. Left to the
  // caller when one does not decode (the page's own read then says why, if it is on the page).
  std::vector<FileRecord> records;
  bool records_ok = true;
  std::int64_t hits = 0;
  std::string folded;
  auto fetch = connection.prepare(kRowById);
  if (!fetch) return std::unexpected(fetch.error());
  db::Statement& row = **fetch;
  auto columns = file_row_columns(row);
  if (!columns) return Nothing();
  const int id_at = columns->id, modified_at = columns->last_modified;
  for (std::int64_t id : rows) {
    if (auto bound = row.bind_int(1, id); !bound) return std::unexpected(bound.error());
    auto more = row.step();
    if (!more) {
      row.reset();
      return std::unexpected(more.error());
    }
    if (!*more) {
      // A full-text row without its `files` row counts for the weight, as in bm25(), but is
      // no match; only the MATCH's own rows can say it matched.
      row.reset();
      if (!exact) return Nothing();
      ++hits;
      continue;
    }
    const auto texts = rankable_texts(row, *columns);
    if (!texts) {
      row.reset();
      return Nothing();
    }
    const auto [name, path, tokens] = *texts;
    const std::int64_t in_name = folded_occurrences(name, phrase, folded);
    const std::int64_t in_path = folded_occurrences(path, phrase, folded);
    if (in_name + in_path == 0) {
      row.reset();
      // The MATCH's own row without the phrase in its texts: they are not what was indexed.
      if (exact) return Nothing();
      continue;
    }
    ++hits;
    if (!path.starts_with(scope_prefix)) {
      row.reset();
      continue;
    }
    const auto rank_class = name_rank_class(name, trimmed);
    if (!rank_class) {
      row.reset();
      return Nothing();
    }
    found.push_back({{row.column_int(id_at), *rank_class, 0, row.column_int(modified_at)},
                     static_cast<double>(8 * in_name + in_path),
                     tokens});
    if (records_ok) {
      auto record = read_file_row(row, *columns);
      if (record)
        records.push_back(std::move(*record));
      else
        records_ok = false;
    }
    row.reset();
  }

  const Bm25 weights(totals, {hits});
  Best best(keep);
  for (Found& f : found) {
    f.key.score = weights.score({&f.frequency, 1}, f.tokens);
    best.offer(f.key);
  }
  TopMatches top{static_cast<std::int64_t>(found.size()), std::move(best.keys()), {}};
  std::sort(top.best.begin(), top.best.end(), ranks_before);
  if (records_ok) {
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < records.size(); ++i) at.emplace(records[i].id, i);
    for (const RankedMatch& key : top.best) top.rows.push_back(std::move(records[at[key.id]]));
  }
  return std::optional(std::move(top));
}

namespace {

// The rows of a query's matches, from one on in id order: those a few rows further on are
// stepped to rather than looked up again.
constexpr std::string_view kRowsFrom = "SELECT * FROM files WHERE id >= ? ORDER BY id";
constexpr std::int64_t kStepsAhead = 8;

// All the lists of a query of several phrases spanning more pages than this (some 600 entries
// each) are long: the MATCH pass and its counts do better.
constexpr std::int64_t kMostPagesSeveral = 4000;

// True when the phrase beginning at `start` ((column << 32) | offset) has the gram at all of
// its `offsets`, given the gram's `places` in that row (ascending).
bool gram_in_line(std::uint64_t start, const std::vector<std::uint32_t>& offsets,
                  const std::vector<std::uint64_t>& places) {
  for (std::uint32_t offset : offsets) {
    if ((start & 0xFFFF'FFFFu) + offset > 0xFFFF'FFFFu) return false;
    if (!std::binary_search(places.begin(), places.end(), start + offset)) return false;
  }
  return true;
}

// Trigrams of a phrase that cover each of its characters determine it: the tokenizer gives a
// token at every place of a text, so where these sit in the phrase's order the text holds the
// whole phrase, and with it every other trigram of the phrase in its place (in an index made
// from texts, as the triggers keep it). So the cheapest such trigrams by their lists' pages,
// each with the places it takes among them, rarest first: the phrase's first and last trigram,
// and between them none more than three places apart. `grams`: the phrase's distinct trigrams
// (`phrase_grams`) with their pages.
std::vector<Gram> covering_grams(const std::string& phrase, const std::vector<Gram>& grams) {
  const auto characters = phrase_characters(phrase);
  if (!characters || grams.empty()) return {};
  const std::size_t places = *characters - 2;
  if (places == 0) return {};
  std::vector<std::size_t> gram_of(places, 0);
  for (std::size_t g = 0; g < grams.size(); ++g)
    for (std::uint32_t at : grams[g].offsets) gram_of[at] = g;
  auto gram_at = [&](std::size_t at) -> const Gram& { return grams[gram_of[at]]; };
  // cost[at]: the cheapest cover of the phrase's first characters up to the trigram at `at`,
  // which it takes; from[at]: the trigram taken before it.
  constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> cost(places, kMost);
  std::vector<std::size_t> from(places, 0);
  cost[0] = gram_at(0).pages;
  for (std::size_t at = 1; at < places; ++at) {
    const std::int64_t own = gram_at(at).pages;
    for (std::size_t before = at > 3 ? at - 3 : 0; before < at; ++before) {
      if (cost[before] == kMost || cost[before] > kMost - own) continue;
      if (cost[before] + own < cost[at]) {
        cost[at] = cost[before] + own;
        from[at] = before;
      }
    }
  }
  std::vector<std::size_t> taken;
  for (std::size_t at = places - 1;; at = from[at]) {
    taken.push_back(at);
    if (at == 0) break;
  }
  std::vector<Gram> cover;
  std::unordered_map<std::size_t, std::size_t> in_cover;
  for (auto at = taken.rbegin(); at != taken.rend(); ++at) {
    const Gram& gram = gram_at(*at);
    auto [same, fresh] = in_cover.try_emplace(gram_of[*at], cover.size());
    if (fresh)
      cover.push_back({gram.token, {static_cast<std::uint32_t>(*at)}, gram.pages});
    else
      cover[same->second].offsets.push_back(static_cast<std::uint32_t>(*at));
  }
  std::stable_sort(cover.begin(), cover.end(),
                   [](const Gram& a, const Gram& b) { return a.pages < b.pages; });
  return cover;
}

// The rows where the phrase of `grams` (trigrams that cover it, rarest first) occurs, as its
// MATCH alone finds them: those in every trigram's list where all of them sit in the phrase's
// order from one place on, the lists walked side by side. Their number is the result; those
// among `among` (ascending; every one without it) are appended to `found`. None when a page or a
// position list does not decode.
SqlResult<std::optional<std::int64_t>> phrase_rows(PostingReader& reader,
                                                   const std::vector<Gram>& grams,
                                                   const std::vector<std::int64_t>* among,
                                                   std::vector<std::int64_t>& found) {
  using Nothing = std::optional<std::int64_t>;
  std::vector<TermCursor> cursors;
  for (const Gram& gram : grams) {
    auto cursor = reader.cursor(gram.token);
    if (!cursor) return std::unexpected(cursor.error());
    if (!*cursor) return Nothing();
    cursors.push_back(std::move(**cursor));
  }
  if (cursors.empty()) return Nothing();
  std::int64_t count = 0;
  std::size_t next_among = 0;
  std::vector<std::uint64_t> places, starts, kept;
  TermCursor& lead = cursors.front();
  const bool alone = grams.size() == 1 && grams.front().offsets.size() == 1;
  // A cursor that could not move: its failure, or none for pages that do not decode.
  auto stuck = [](const TermCursor& cursor, TermCursor::Moved moved) -> SqlResult<Nothing> {
    if (moved == TermCursor::Moved::Failed) return std::unexpected(cursor.error());
    return Nothing();
  };
  while (!lead.at_end()) {
    const std::int64_t row = lead.row();
    // Leapfrog: each list to the row, and the rarest on to the first row one of them is at.
    std::int64_t beyond = row;
    bool ended = false;
    for (std::size_t j = 1; j < cursors.size(); ++j) {
      if (auto moved = cursors[j].seek(row); moved != TermCursor::Moved::Ok)
        return stuck(cursors[j], moved);
      if (cursors[j].at_end()) {
        ended = true;
        break;
      }
      if (cursors[j].row() != row) {
        beyond = cursors[j].row();
        break;
      }
    }
    if (ended) break;
    if (beyond != row) {
      if (auto moved = lead.seek(beyond); moved != TermCursor::Moved::Ok) return stuck(lead, moved);
      continue;
    }
    if (alone) {
      // One trigram, once: each of its rows holds the phrase.
      starts.assign(1, 0);
    } else {
      places.clear();
      if (!lead.places(places)) return Nothing();
      starts.clear();
      const std::uint32_t first = grams.front().offsets.front();
      for (std::uint64_t place : places)
        if ((place & 0xFFFF'FFFFu) >= first &&
            gram_in_line(place - first, grams.front().offsets, places))
          starts.push_back(place - first);
    }
    for (std::size_t j = 1; j < cursors.size() && !starts.empty(); ++j) {
      places.clear();
      if (!cursors[j].places(places)) return Nothing();
      kept.clear();
      for (std::uint64_t start : starts)
        if (gram_in_line(start, grams[j].offsets, places)) kept.push_back(start);
      starts.swap(kept);
    }
    if (!starts.empty()) {
      ++count;
      if (among) {
        while (next_among < among->size() && (*among)[next_among] < row) ++next_among;
        if (next_among < among->size() && (*among)[next_among] == row) found.push_back(row);
      } else {
        found.push_back(row);
      }
    }
    if (auto moved = lead.next(); moved != TermCursor::Moved::Ok) return stuck(lead, moved);
  }
  return std::optional(count);
}

// The first `keep` matches offered, each with its row, in a heap whose top ranks last.
class BestRows {
 public:
  explicit BestRows(std::size_t keep) : keep_(keep) {}
  void offer(const RankedMatch& key, const db::Statement& row, const FileRowColumns& columns) {
    if (keep_ == 0) return;
    if (heap_.size() == keep_ && !ranks_before(key, heap_.front().key)) return;
    Entry entry{key, {}};
    if (rows_ok_) {
      auto record = read_file_row(row, columns);
      if (record)
        entry.record = std::move(*record);
      else
        rows_ok_ = false;
    }
    place(std::move(entry));
  }
  // Those of `other` offered too.
  void absorb(BestRows&& other) {
    rows_ok_ = rows_ok_ && other.rows_ok_;
    for (Entry& entry : other.heap_) {
      if (keep_ == 0) return;
      if (heap_.size() == keep_ && !ranks_before(entry.key, heap_.front().key)) continue;
      place(std::move(entry));
    }
  }
  // The keys in rank order, and their rows when every one of them decoded.
  void take(TopMatches& top) {
    std::sort(heap_.begin(), heap_.end(), later);
    for (Entry& entry : heap_) top.best.push_back(entry.key);
    if (rows_ok_)
      for (Entry& entry : heap_) top.rows.push_back(std::move(entry.record));
  }

 private:
  struct Entry {
    RankedMatch key;
    FileRecord record;
  };
  void place(Entry&& entry) {
    if (heap_.size() == keep_) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      heap_.back() = std::move(entry);
    } else {
      heap_.push_back(std::move(entry));
    }
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  static bool later(const Entry& a, const Entry& b) { return ranks_before(a.key, b.key); }
  std::size_t keep_;
  bool rows_ok_ = true;
  std::vector<Entry> heap_;
};

// What one piece of a query's matches gave: the matches in scope and the first `keep` of them.
struct RowsPiece {
  explicit RowsPiece(std::size_t keep) : best(keep) {}
  std::int64_t total = 0;
  BestRows best;
};

// What scoring a match's row takes: the query's distinct phrases, which of them each phrase is,
// and the phrases' weights.
struct MatchScoring {
  const std::vector<std::string>& distinct;
  const std::vector<std::size_t>& which;
  const Bm25& weights;
  std::string_view trimmed;
  const std::string& scope_prefix;
};

// Reads the rows of the matches `ids` (ascending) and offers each one in scope to `out`; false
// when a row is not of the kind this way reads.
SqlResult<bool> score_rows(db::Connection& connection, std::span<const std::int64_t> ids,
                           const MatchScoring& scoring, RowsPiece& out) {
  const std::vector<std::string>& distinct = scoring.distinct;
  auto fetch = connection.prepare(kRowsFrom);
  if (!fetch) return std::unexpected(fetch.error());
  db::Statement& row = **fetch;
  // Left reset when done, whichever way.
  struct Reset {
    db::Statement& statement;
    ~Reset() { statement.reset(); }
  } reset{row};
  auto columns = file_row_columns(row);
  if (!columns) return false;
  const int id_at = columns->id, modified_at = columns->last_modified;
  std::vector<double> frequencies(scoring.which.size());
  std::vector<double> of_distinct(distinct.size());
  std::vector<std::int64_t> in_names(distinct.size()), in_paths(distinct.size());
  PlainTextCounts counts(distinct);
  // The rows are read in id order; one a few rows on from the last is stepped to.
  bool placed = false;  // the statement is at the row `at`
  std::int64_t at = 0;
  for (std::int64_t id : ids) {
    if (!placed || id < at || id - at > kStepsAhead) {
      row.reset();
      if (auto bound = row.bind_int(1, id); !bound) return std::unexpected(bound.error());
      placed = false;
    }
    while (!placed || at < id) {
      auto more = row.step();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        placed = false;
        break;
      }
      if (row.column_type(id_at) != db::ColumnType::Integer) return false;
      at = row.column_int(id_at);
      placed = true;
    }
    // A full-text row without its `files` row: counted for the weights, but no match.
    if (!placed || at != id) continue;
    const auto texts = typed_texts(row, *columns);
    if (!texts) return false;
    const auto [name, path] = *texts;
    std::int64_t tokens = 0;
    if (!counts.count(name, path, tokens, in_names, in_paths)) return false;
    bool in_step = true;
    for (std::size_t d = 0; d < distinct.size(); ++d) {
      // The MATCH's own row without the phrase in its texts: they are not what was indexed.
      if (in_names[d] + in_paths[d] == 0) in_step = false;
      of_distinct[d] = static_cast<double>(8 * in_names[d] + in_paths[d]);
    }
    if (!in_step) return false;
    if (!path.starts_with(scoring.scope_prefix)) continue;
    const auto rank_class = name_rank_class(name, scoring.trimmed);
    if (!rank_class) return false;
    for (std::size_t i = 0; i < frequencies.size(); ++i)
      frequencies[i] = of_distinct[scoring.which[i]];
    const RankedMatch key{row.column_int(id_at), *rank_class,
                          scoring.weights.score(frequencies, tokens), row.column_int(modified_at)};
    ++out.total;
    out.best.offer(key, row, *columns);
  }
  return true;
}

}  // namespace

SqlResult<std::optional<TopMatches>> several_phrase_matches(
    db::Connection& connection, const std::vector<std::string>& phrases, std::string_view trimmed,
    const std::string& scope_prefix, std::size_t keep, FullTextTotals totals,
    db::ConnectionPool* pool, RangeSplit split) {
  using Nothing = std::optional<TopMatches>;
  if (phrases.empty() || totals.rows <= 0) return Nothing();
  for (const std::string& phrase : phrases)
    if (!phrase_characters(phrase)) return Nothing();
  auto reader = PostingReader::open(connection);
  if (!reader) return std::unexpected(reader.error());
  if (!*reader) return Nothing();

  // A phrase given twice is read once.
  std::vector<std::string> distinct;
  std::vector<std::size_t> which(phrases.size());
  {
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
      auto [at, fresh] = seen.try_emplace(phrases[i], distinct.size());
      if (fresh) distinct.push_back(phrases[i]);
      which[i] = at->second;
    }
  }
  // A phrase takes a trigram for each three of its characters at least, and each trigram a
  // page at least.
  std::int64_t pages = 0;
  for (const std::string& phrase : distinct) {
    pages += static_cast<std::int64_t>(std::min<std::size_t>(
        (phrase.size() + 2) / 3, static_cast<std::size_t>(kMostPagesSeveral) + 1));
    if (pages > kMostPagesSeveral) return Nothing();
  }
  std::vector<std::vector<Gram>> grams_of;
  pages = 0;
  for (const std::string& phrase : distinct) {
    auto all_grams = phrase_grams(**reader, phrase);
    if (!all_grams) return std::unexpected(all_grams.error());
    std::vector<Gram> grams = covering_grams(phrase, *all_grams);
    if (grams.empty()) return Nothing();
    for (const Gram& gram : grams) {
      pages += std::min(gram.pages, kMostPagesSeveral + 1);
      if (pages > kMostPagesSeveral) return Nothing();
    }
    grams_of.push_back(std::move(grams));
  }

  // Each phrase's rows in the whole table, as its MATCH alone finds them: their number is its
  // weight, and the matches are the rows of every phrase. The phrase with the rarest trigram
  // first: only its rows are kept whole, the others' only where they are among them.
  std::vector<std::size_t> order(distinct.size());
  for (std::size_t d = 0; d < order.size(); ++d) order[d] = d;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return grams_of[a].front().pages < grams_of[b].front().pages;
  });
  std::vector<std::int64_t> count_of(distinct.size(), 0);
  std::vector<std::int64_t> matches, found;
  for (std::size_t k = 0; k < order.size(); ++k) {
    found.clear();
    auto counted = phrase_rows(**reader, grams_of[order[k]], k == 0 ? nullptr : &matches, found);
    if (!counted) return std::unexpected(counted.error());
    if (!*counted) return Nothing();
    count_of[order[k]] = **counted;
    matches.swap(found);
    // No row holds every phrase so far: no match, whatever the weights.
    if (matches.empty()) return std::optional(TopMatches{});
  }
  std::vector<std::int64_t> hits(phrases.size());
  for (std::size_t i = 0; i < phrases.size(); ++i) hits[i] = count_of[which[i]];

  const Bm25 weights(totals, hits);
  const MatchScoring scoring{distinct, which, weights, trimmed, scope_prefix};
  // Many matches: their rows are read in pieces of ids side by side on several connections.
  const bool shared = pool != nullptr && split.connections >= 2 && matches.size() >= 2 &&
                      static_cast<std::int64_t>(matches.size()) >= split.rows_before_help;
  const std::size_t count =
      shared ? std::min(std::max<std::size_t>(split.pieces, 1), matches.size()) : 1;
  std::vector<RowsPiece> pieces(count, RowsPiece(keep));
  std::vector<SqlResult<bool>> read(count, false);
  auto work = [&](std::size_t i, db::Connection& c) -> SqlResult<void> {
    const std::span<const std::int64_t> all(matches);
    const std::size_t begin = all.size() * i / count, end = all.size() * (i + 1) / count;
    read[i] = score_rows(c, all.subspan(begin, end - begin), scoring, pieces[i]);
    return {};
  };
  if (shared) {
    auto state = read_stamp(connection);
    if (!state) return std::unexpected(state.error());
    auto done =
        share_pieces(*pool, connection, 0, count, split, *state, shell::current_stop_token(), work);
    if (!done) return std::unexpected(done.error());
  } else {
    (void)work(0, connection);
  }
  // The pieces in id order: the first that failed or met a row of another kind decides.
  TopMatches top;
  BestRows best(keep);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read[i]) return std::unexpected(read[i].error());
    if (!*read[i]) return Nothing();
    top.total += pieces[i].total;
    best.absorb(std::move(pieces[i].best));
  }
  best.take(top);
  return std::optional(std::move(top));
}

SqlResult<std::optional<TopMatches>> best_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix, std::size_t keep, RangeSplit split, db::Connection* own) {
  using Nothing = std::optional<TopMatches>;
  auto phrases = latin_phrases(trimmed);
  if (!phrases) return Nothing();
  // The MATCH pass below folds ASCII texts only: a phrase with other letters is answered from
  // the lists or by SQLite.
  const bool ascii = std::all_of(phrases->begin(), phrases->end(),
                                 [](const std::string& phrase) { return foldable(phrase); });
  const std::size_t n = phrases->size();
  if (like_pattern(trimmed, LeadingPercent::No).size() > kLongestLikePattern ||
      !valid_without_nul(trimmed))
    return Nothing();

  std::optional<db::PooledConnection> pooled;
  if (!own) {
    auto taken = pool.acquire();
    if (!taken) return std::unexpected(taken.error());
    pooled.emplace(std::move(*taken));
    own = &**pooled;
  }
  db::Connection& connection = *own;
  // The helpers and counters below are threads of their own: they take this one.
  const std::stop_token stop = shell::current_stop_token();
  // A connection the caller gives is sized by the caller, for the whole of its search.
  std::optional<db::CacheSize> cache;
  if (pooled) cache.emplace(connection, kSearchCacheKib);

  // The totals, the lists a rare phrase is read from, the matches and the phrases' counts all
  // belong to one state of the table: rows scored with totals of another state rank wrongly.
  ReadSnapshot snapshot(connection);
  if (auto begun = snapshot.begin(); !begun) return std::unexpected(begun.error());
  auto state = read_stamp(connection);
  if (!state) return std::unexpected(state.error());
  const std::optional<FullTextTotals> totals = decode_averages(state->averages, 2);
  const std::int64_t last_id = state->last_id;
  if (!totals || totals->rows <= 0) return Nothing();
  if (split.read_rare_lists) {
    SqlResult<std::optional<TopMatches>> rare = Nothing();
    try {
      rare = n == 1 ? rare_phrase_matches(connection, phrases->front(), trimmed, scope_prefix, keep,
                                          *totals, &pool, split)
                    : several_phrase_matches(connection, *phrases, trimmed, scope_prefix, keep,
                                             *totals, &pool, split);
    } catch (const std::exception& error) {
      // A damaged table (a count that overflows, a record that lies) is SQLite's to read.
      log::warn(log::kSqlTarget, "search reads the full-text lists through SQLite: {}",
                error.what());
      rare = Nothing();
    }
    if (!rare) return std::unexpected(rare.error());
    if (*rare) return rare;
  }
  if (!ascii) return Nothing();
  if (stop.stop_requested()) return search_stopped();
  const std::vector<Range> ranges = split_ids(last_id, split);

  // Several phrases: each one's weight needs the rows matching it alone (quoted as
  // `fts_match_query` quotes it), in the whole table.
  // Those counts cost more than the pass itself, so they run on connections of their own (as
  // many as the pool gives without waiting) while the pass keeps what the score needs; a count
  // that found no connection runs after the pass, on this one.
  std::optional<Bm25> weighted;
  std::vector<std::string> quoted_words;
  if (n > 1)
    for (std::string_view word : split_unicode_whitespace(trimmed))
      if (count_scalars(word) >= 3) quoted_words.push_back(db::double_quoted(word));
  // A word given twice is counted once. The counts share a few threads, never more than the
  // machine has cores, however many words the query holds.
  std::vector<std::size_t> first_of(quoted_words.size());
  std::vector<std::size_t> distinct;
  {
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < quoted_words.size(); ++i) {
      auto [at, fresh] = seen.try_emplace(quoted_words[i], i);
      first_of[i] = at->second;
      if (fresh) distinct.push_back(i);
    }
  }
  std::vector<std::optional<SqlResult<std::int64_t>>> counted(quoted_words.size());
  std::vector<std::jthread> counters;
  std::atomic<std::size_t> next_count{0};
  const std::size_t counter_threads =
      totals->rows >= split.rows_for_side_counts
          ? std::min({distinct.size(),
                      std::max<std::size_t>(1, std::thread::hardware_concurrency()), kMostCounters})
          : 0;
  for (std::size_t t = 0; t < counter_threads; ++t) {
    counters.emplace_back([&] {
      if (next_count.load() >= distinct.size() || stop.stop_requested()) return;
      auto other = pool.try_acquire();
      if (!other) {
        log::warn(log::kSqlTarget, "search counter without a connection: {}", other.error());
        return;
      }
      if (!*other) return;
      db::CacheSize counting_cache(***other, kSearchCacheKib);
      // Counted in another state, it would not fit the totals: then it is counted after the
      // pass, on the search's own connection.
      ReadSnapshot counting(***other);
      if (!sees_state(counting, ***other, *state)) return;
      for (std::size_t k = next_count++; k < distinct.size() && !stop.stop_requested();
           k = next_count++)
        counted[distinct[k]] = count_phrase(***other, quoted_words[distinct[k]]);
    });
  }
  // One phrase: its weight comes from the rows the pass meets, known at its end. Until then the
  // rows are ranked by their saturation alone, which orders them as the score does unless two
  // saturations round to one score (checked below).
  const Bm25 unweighted(*totals, std::vector<std::int64_t>(n, 0));

  auto pass = [&](const Bm25* weights) -> SqlResult<std::vector<RangePass>> {
    std::vector<RangePass> passes(ranges.size(), RangePass(keep));
    auto done = over_ranges(
        pool, connection, ranges, split, *state, stop,
        [&](std::size_t r, Range range, db::Connection& c) -> SqlResult<std::int64_t> {
          RangePass& out = passes[r];
          auto prepared = c.prepare(kRangePass);
          if (!prepared) return std::unexpected(prepared.error());
          db::Statement& row = **prepared;
          if (auto bound = row.bind_all({match, range.first, range.last}); !bound)
            return std::unexpected(bound.error());
          std::vector<double> frequencies(n);
          std::vector<std::int64_t> places(n);
          PathPlaces path_places(*phrases);
          std::uint64_t last_saturation = 0;
          std::int64_t last_class = -1;
          for (std::size_t read = 1;; ++read) {
            // A piece holds up to tens of thousands of rows: the stop is looked at inside too.
            if (read % kRowsBetweenStops == 0 && stop.stop_requested()) {
              row.reset();
              return search_stopped();
            }
            auto more = row.step();
            if (!more) {
              row.reset();
              return std::unexpected(more.error());
            }
            if (!*more) break;
            ++out.full_text_rows;
            if (!out.plain || row.column_type(0) == db::ColumnType::Null) continue;
            if (row.column_type(0) != db::ColumnType::Integer ||
                row.column_type(1) != db::ColumnType::Integer ||
                row.column_type(2) != db::ColumnType::Text ||
                row.column_type(3) != db::ColumnType::Text) {
              out.plain = false;
              continue;
            }
            // The scope: the LIKE of its prefix pattern ignores ASCII case, the exact
            // prefix decides.
            const std::string_view path = row.column_view(3);
            if (!path.starts_with(scope_prefix)) continue;
            const std::string_view name = row.column_view(2);
            const auto rank_class = name_rank_class(name, trimmed);
            if (!rank_class) {
              out.plain = false;
              continue;
            }
            RankedMatch key{row.column_int(0), *rank_class, 0, row.column_int(1)};
            const db::ColumnType score = row.column_type(4);
            if (score == db::ColumnType::Float) {
              key.score = row.column_double(4);
              ++out.matches;
              if (weights)
                out.best.offer(key);
              else
                out.scored.push_back(key);
              continue;
            }
            if (score != db::ColumnType::Null) {
              out.plain = false;
              continue;
            }
            if (!foldable(name) || !path_places.count(path, places)) {
              out.plain = false;
              continue;
            }
            const std::int64_t tokens = trigram_tokens(name) + trigram_tokens(path);
            for (std::size_t i = 0; i < n; ++i)
              frequencies[i] =
                  static_cast<double>(8 * occurrences(name, (*phrases)[i]) + places[i]);
            ++out.matches;
            if (weights) {
              key.score = weights->score(frequencies, tokens);
            } else if (n > 1) {
              out.unscored.push_back(key);
              out.unscored_tokens.push_back(tokens);
              out.frequencies.insert(out.frequencies.end(), frequencies.begin(), frequencies.end());
              continue;
            } else {
              const double saturation = unweighted.saturation(frequencies[0], tokens);
              key.score = -saturation;
              const auto bits = std::bit_cast<std::uint64_t>(saturation);
              if (bits != last_saturation || key.rank_class != last_class)
                out.saturations[static_cast<std::size_t>(key.rank_class)].insert(bits);
              last_saturation = bits;
              last_class = key.rank_class;
            }
            out.best.offer(key);
          }
          row.reset();
          return out.full_text_rows;
        });
    if (!done) return std::unexpected(done.error());
    return passes;
  };

  auto passes = pass(nullptr);
  for (std::jthread& counter : counters) counter.join();
  if (!passes) return std::unexpected(passes.error());
  // The counts left undone would be made on this connection now.
  if (stop.stop_requested()) return search_stopped();
  for (const RangePass& p : *passes)
    if (!p.plain) return Nothing();

  if (n > 1) {
    std::vector<std::int64_t> hits(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      auto& count = counted[first_of[i]];
      if (!count) count = count_phrase(connection, quoted_words[first_of[i]]);
      if (!*count) return std::unexpected(count->error());
      hits[i] = **count;
    }
    weighted.emplace(*totals, hits);
    for (RangePass& p : *passes) {
      for (std::size_t k = 0; k < p.unscored.size(); ++k) {
        RankedMatch key = p.unscored[k];
        key.score = weighted->score({p.frequencies.data() + k * n, n}, p.unscored_tokens[k]);
        p.best.offer(key);
      }
    }
  } else {
    std::int64_t rows = 0;
    for (const RangePass& p : *passes) rows += p.full_text_rows;
    weighted.emplace(*totals, std::vector<std::int64_t>{rows});
    // Two saturations of one class that round to the same score would tie there, and the
    // later keys decide: then the pass runs again with the weight known.
    bool ties = false;
    for (std::size_t c = 0; c < 3 && !ties; ++c) {
      std::vector<double> values;
      for (const RangePass& p : *passes)
        p.saturations[c].each(
            [&](std::uint64_t bits) { values.push_back(std::bit_cast<double>(bits)); });
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      for (std::size_t i = 1; i < values.size() && !ties; ++i)
        ties = weighted->combine({&values[i - 1], 1}) == weighted->combine({&values[i], 1});
    }
    if (ties) {
      passes = pass(&*weighted);
      if (!passes) return std::unexpected(passes.error());
      for (const RangePass& p : *passes)
        if (!p.plain) return Nothing();
    } else {
      for (RangePass& p : *passes) {
        for (RankedMatch& key : p.best.keys()) {
          const double saturation = -key.score;
          key.score = weighted->combine({&saturation, 1});
        }
      }
    }
  }

  TopMatches top;
  for (RangePass& p : *passes) {
    top.total += p.matches;
    top.best.insert(top.best.end(), p.best.keys().begin(), p.best.keys().end());
    top.best.insert(top.best.end(), p.scored.begin(), p.scored.end());
  }
  const std::size_t kept = std::min(keep, top.best.size());
  std::partial_sort(top.best.begin(), top.best.begin() + static_cast<std::ptrdiff_t>(kept),
                    top.best.end(), ranks_before);
  top.best.resize(kept);
  return std::optional(std::move(top));
}

SqlResult<std::optional<std::vector<RankedMatch>>> rank_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix) {
  auto top = best_full_text_matches(pool, trimmed, match, scope_prefix,
                                    std::numeric_limits<std::size_t>::max());
  if (!top) return std::unexpected(top.error());
  if (!*top) return std::optional<std::vector<RankedMatch>>();
  return std::optional(std::move((*top)->best));
}

}  // namespace diver::files::search
