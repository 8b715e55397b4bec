// Reading a search's matches in pieces side by side on several connections of the pool, each
// in a read transaction that sees the same state of the database as the search's own. Inside
// the search only.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/db/read_snapshot.h"
#include "files/search/full_text_rank.h"

namespace diver::files::search {

// Full-text rows of a rowid range, both ends in it.
struct Range {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The rowids up to `last_id` (and beyond) in ranges of about `split.rows_each`, at most
// `split.pieces`; the first begins at the lowest rowid, the last ends at the highest.
[[nodiscard]] std::vector<Range> split_ids(std::int64_t last_id, RangeSplit split);

// Rows of one piece read between two looks at the program's end.
inline constexpr std::size_t kRowsBetweenStops = 4096;

// `work(slot, range, connection)` reads one range and says how many full-text rows it met.
using RangeWork = std::function<db::SqlResult<std::int64_t>(std::size_t, Range, db::Connection&)>;

// What tells two read transactions apart for the ranking: the full-text table's structure
// record (which every write to the table changes), its averages and the last row id.
struct StateStamp {
  std::vector<unsigned char> structure;
  std::vector<unsigned char> averages;
  std::int64_t last_id = 0;
  bool operator==(const StateStamp&) const = default;
};

[[nodiscard]] db::SqlResult<StateStamp> read_stamp(db::Connection& connection);

// Opens a read transaction on a helper's connection; true when it sees `expected`'s state.
[[nodiscard]] bool sees_state(db::ReadSnapshot& snapshot, db::Connection& connection,
                              const StateStamp& expected);

// What a ranking the program's end stopped gives.
[[nodiscard]] std::unexpected<std::string> search_stopped();

// Runs `work(i, connection)` for pieces `from` to `count - 1`, shared by `own` and as many more
// connections (up to `split.connections` in all) as the pool gives without waiting, a piece to
// a slot; a helper whose read does not see `state` leaves its pieces to the others. The first
// error wins. At the program's end no further piece is started.
[[nodiscard]] db::SqlResult<void> share_pieces(
    db::ConnectionPool& pool, db::Connection& own, std::size_t from, std::size_t count,
    RangeSplit split, const StateStamp& state, const std::stop_token& stop,
    const std::function<db::SqlResult<void>(std::size_t, db::Connection&)>& work);

// Runs `work` over all of `pieces`, first the first piece on `own`. When that met many rows,
// the rest is shared out (`share_pieces`); else `own` reads the rest as one range, in slot 1.
// The first error wins. At the program's end no further piece is started.
[[nodiscard]] db::SqlResult<void> over_ranges(db::ConnectionPool& pool, db::Connection& own,
                                              const std::vector<Range>& pieces, RangeSplit split,
                                              const StateStamp& state, const std::stop_token& stop,
                                              const RangeWork& work);

}  // namespace diver::files::search
