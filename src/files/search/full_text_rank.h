// The full-text ranking of the indexed search: every match of a match text in scope with its
// rank class and its score, the value `bm25(file_search, 8.0, 1.0)` gives for that row.
//
// SQLite's bm25() costs most of a search with many matches, so the score is computed here
// (full_text_bm25.h) for every row whose texts (and query) are ASCII, or hold Latin letters
// folded here as the tokenizer folds them; bm25() stays for the rest, whose folding only SQLite
// knows. Rare phrases, and several phrases whose lists are not long, are answered from the
// full-text lists (full_text_lists.h); the rest by the MATCH pass over rowid ranges
// (full_text_range_pass.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/db/file_record.h"
#include "files/search/full_text_bm25.h"

namespace diver::files::search {

// The page cache of a connection while it searches, in KiB. A search reads almost every page
// once (the lists in their order, the rows in id order), so a larger cache keeps nothing it
// reads again; growing one only takes memory the process has not touched yet, which costs more
// than reading a page again from the system's file cache.
inline constexpr std::int64_t kSearchCacheKib = 256;

// How the pass over the matches is split into rowid ranges read side by side on several
// connections. The first range is read alone; only when it met many rows are the others shared
// out, so a rare word costs no more connections. Only connections the pool can give at once are
// taken; without them one connection reads every range in turn. A table below `rows_each` rows
// is one range.
struct RangeSplit {
  std::size_t connections = 3;      // at most (the pool is shared with other tasks)
  std::size_t pieces = 16;          // ranges at most: 16 fits a million rows
  std::int64_t rows_each = 50'000;  // table rows per range, about
  // Full-text rows the first range must meet; and the matches the lists' ways must have for
  // their rows to be read in `pieces` side by side.
  std::int64_t rows_before_help = 5000;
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

// Every such match with its rank key, in rank order.
[[nodiscard]] db::SqlResult<std::optional<std::vector<RankedMatch>>> rank_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix);

}  // namespace diver::files::search
