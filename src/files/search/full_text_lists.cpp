#include "files/search/full_text_lists.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <unordered_map>

#include "files/search/full_text_fold.h"
#include "files/search/full_text_postings.h"
#include "files/search/full_text_ranges.h"
#include "files/search/full_text_row_texts.h"
#include "shell/runtime.h"

namespace diver::files::search {

namespace {

using db::SqlResult;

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

// Ranks the rows `rows` (ascending) that the lists of `phrase`'s rarest trigrams gave, checked
// against their texts; with `exact` they are the MATCH's own rows. None when a row is not of the
// kind this way reads.
SqlResult<std::optional<TopMatches>> rank_rare_rows(db::Connection& connection,
                                                    const std::vector<std::int64_t>& rows,
                                                    bool exact, const std::string& phrase,
                                                    std::string_view trimmed,
                                                    const std::string& scope_prefix,
                                                    std::size_t keep, FullTextTotals totals) {
  using Nothing = std::optional<TopMatches>;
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
  // in id order cost less than the MATCH pass's join while the rarest list is not very long (its
  // entries take some five or six bytes); beyond, the MATCH pass, shared out over connections, does
  // better. (A structure record that lies may give any number of pages.)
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
  return rank_rare_rows(connection, rows, exact, phrase, trimmed, scope_prefix, keep, totals);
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
  // Without `rows`, only the keys are kept (the caller reads the rows of the first ones).
  explicit BestRows(std::size_t keep, bool rows = true) : keep_(keep), rows_ok_(rows) {}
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
  bool rows_ok_;
  std::vector<Entry> heap_;
};

// What one piece of a query's matches gave: the matches in scope and the first `keep` of them.
struct RowsPiece {
  RowsPiece(std::size_t keep, bool rows) : best(keep, rows) {}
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
  // Shared out, each piece keeps its own first `keep`, most of which the others outrank: their
  // rows are not read on the way but those of the first `keep` of all, after.
  std::vector<RowsPiece> pieces(count, RowsPiece(keep, !shared));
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

}  // namespace diver::files::search
