// The full-text ranking of the indexed search: every match of a match text in scope with its
// rank class and its score, the value `bm25(file_search, 8.0, 1.0)` gives for that row.
//
// SQLite's bm25() costs most of a search with many matches. Its inputs are simple for the
// trigram tokenizer: a row's size is its characters minus two per column, a phrase's frequency
// is the number of (overlapping) places its folded text occurs, weighted 8 in the name and 1 in
// the path, and the row count and the average size come from the table's averages record. So
// the score is computed here, in the same operations in the same order, for every row whose
// texts (and query) are ASCII, or hold Latin letters folded here as the tokenizer folds them;
// bm25() stays for the rest, whose folding only SQLite knows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/db/file_record.h"

namespace diver::files::search {

// What the averages record of a full-text table says: its rows and its tokens in all columns.
struct FullTextTotals {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
};

// Decodes the averages record (a varint row count, then a varint token total per column);
// none when it is cut short.
[[nodiscard]] std::optional<FullTextTotals> decode_averages(std::span<const unsigned char> record,
                                                            int columns);

// The query's words of three or more characters, ASCII letters lowered, as the trigram
// tokenizer folds them; none when a kept word is not ASCII (or there is none).
[[nodiscard]] std::optional<std::vector<std::string>> ascii_phrases(std::string_view trimmed);

// True when every byte is printable-or-control ASCII other than NUL: text folded here exactly
// as the tokenizer folds it.
[[nodiscard]] bool foldable(std::string_view text);

// Tokens the trigram tokenizer makes of foldable text.
[[nodiscard]] std::int64_t trigram_tokens(std::string_view text);

// Places where `phrase` (folded, at least three characters) occurs in foldable `text`,
// overlapping ones included, ASCII letter case ignored.
[[nodiscard]] std::int64_t occurrences(std::string_view text, std::string_view phrase);

// True when `text` is valid UTF-8 and holds no NUL.
[[nodiscard]] bool valid_without_nul(std::string_view text);

// The rank class the page statement gives a name for the trimmed query (which is valid UTF-8
// without NUL): 0 when equal to it ignoring ASCII letter case (`= ? COLLATE NOCASE`), 1 when it
// begins with it (the LIKE of its prefix pattern), else 2; none when the name is not valid UTF-8
// or holds a NUL, where SQLite's comparisons go their own way.
[[nodiscard]] std::optional<std::int64_t> name_rank_class(std::string_view name,
                                                          std::string_view trimmed);

// bm25 with SQLite's constants (k1 1.2, b 0.75), for one query over one table.
class Bm25 {
 public:
  // `hits[i]`: the rows that match phrase i alone, in the whole table.
  Bm25(FullTextTotals totals, const std::vector<std::int64_t>& hits);
  // `frequencies[i]`: the weighted occurrences of phrase i in the row; `tokens`: its size.
  [[nodiscard]] double score(std::span<const double> frequencies, std::int64_t tokens) const;
  // The factor of a phrase's term that does not depend on the phrase's weight; `score` is
  // `combine` of these, bit for bit.
  [[nodiscard]] double saturation(double frequency, std::int64_t tokens) const;
  [[nodiscard]] double combine(std::span<const double> saturations) const;

 private:
  double average_ = 0;
  std::vector<double> idf_;
};

// The page cache of a connection while it searches, in KiB. A search reads almost every page
// once (the lists in their order, the rows in id order), so a larger cache keeps nothing it
// reads again; growing one only takes memory the process has not touched yet, which costs more
// than reading a page again from the system's file cache.
inline constexpr std::int64_t kSearchCacheKib = 256;

struct RankedMatch {
  std::int64_t id = 0;
  std::int64_t rank_class = 0;  // 0 name equal to the query, 1 name begins with it, 2 else
  double score = 0;
  std::int64_t last_modified = 0;
};

// How the pass over the matches is split into rowid ranges read side by side on several
// connections. The first range is read alone; only when it met many rows are the others shared
// out, so a rare word costs no more connections. Only connections the pool can give at once are
// taken; without them one connection reads every range in turn. A table below `rows_each` rows
// is one range.
struct RangeSplit {
  std::size_t connections = 3;           // at most (the pool is shared with other tasks)
  std::size_t pieces = 16;               // ranges at most: 16 fits a million rows
  std::int64_t rows_each = 50'000;       // table rows per range, about
  std::int64_t rows_before_help = 5000;  // full-text rows the first range must meet
  // From this many rows in the table on, the counts of several phrases run beside the pass, on
  // connections of their own; below, threads and connections would cost more than they save.
  std::int64_t rows_for_side_counts = 50'000;
  // One phrase whose rarest trigrams have short lists is answered from those lists, read from
  // the full-text table's pages, and so are several phrases whose lists are not long; false
  // sends them through the MATCH pass as well.
  bool read_rare_lists = true;
};

struct TopMatches {
  std::int64_t total = 0;         // every match in scope
  std::vector<RankedMatch> best;  // the first `keep` of them, in rank order
  // Their rows, `rows[i]` that of `best[i]`, when they were read on the way; else empty.
  std::vector<FileRecord> rows;
};

// A read transaction on a connection that has none, so that several statements see one state
// of the database; ended when asked or when dropped. On a connection already in a transaction
// it does nothing.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(db::Connection& connection) : connection_(connection) {}
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() { end(); }
  [[nodiscard]] db::SqlResult<void> begin();
  void end();

 private:
  db::Connection& connection_;
  bool open_ = false;
};

// What a ranking that the program's end stopped fails with: its helper and counter threads
// start no further piece and are joined before it returns.
inline constexpr std::string_view kSearchStopped = "the search stopped: the app is shutting down";

// The matches of `match` whose path begins with `scope_prefix` ("" for all): their number and
// the first `keep` in rank order; none when the query or a stored value is not of the kind this
// pass handles (then SQLite ranks). The table's totals, the matches and the phrases' counts are
// read in one state of the database: `own`'s read transaction when given (the caller reads the
// page's rows in it too, and holds its cache at `kSearchCacheKib`), else one of its own; a
// further connection helps only when it sees that same state.
[[nodiscard]] db::SqlResult<std::optional<TopMatches>> best_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix, std::size_t keep, RangeSplit split = {},
    db::Connection* own = nullptr);

// The matches of one folded `phrase` (the query's only word of three or more characters) found
// from the lists of its rarest trigrams and checked against the rows' texts, or, when those lists
// are long, as `several_phrase_matches` finds them: the same answer as `best_full_text_matches`,
// or none when a row or page is not of the kind these ways read (or the lists are too long for
// both). Runs inside the caller's read transaction on `connection`; with `pool`, the rows of
// many matches are read side by side on more of its connections, as `split` allows.
[[nodiscard]] db::SqlResult<std::optional<TopMatches>> rare_phrase_matches(
    db::Connection& connection, const std::string& phrase, std::string_view trimmed,
    const std::string& scope_prefix, std::size_t keep, FullTextTotals totals,
    db::ConnectionPool* pool = nullptr, RangeSplit split = {});

// The matches of several folded `phrases` (the query's words of three or more characters, in
// its order): each phrase's rows in the whole table, and so its weight, from the lists of
// trigrams that cover it, walked side by side and lined up by their places; the rows of every
// phrase are the matches, checked against their texts. The same answer as
// `best_full_text_matches`, or none when the lists are long or a row or page is not of the kind
// this way reads. Runs inside the caller's read transaction on `connection`; with `pool`, the
// rows of many matches are read side by side on more of its connections, as `split` allows.
[[nodiscard]] db::SqlResult<std::optional<TopMatches>> several_phrase_matches(
    db::Connection& connection, const std::vector<std::string>& phrases, std::string_view trimmed,
    const std::string& scope_prefix, std::size_t keep, FullTextTotals totals,
    db::ConnectionPool* pool = nullptr, RangeSplit split = {});

// Every such match with its rank key, in rank order.
[[nodiscard]] db::SqlResult<std::optional<std::vector<RankedMatch>>> rank_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix);

// True when `a` comes before `b` in the page order.
[[nodiscard]] bool ranks_before(const RankedMatch& a, const RankedMatch& b);

}  // namespace diver::files::search
