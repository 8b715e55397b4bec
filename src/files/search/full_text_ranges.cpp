/*
 * Cuts the rowids into adjoining ranges and runs a caller's work over them, on one connection or
 * on several at once. The first range is read alone, and the number of rows it meets decides
 * whether helpers are worth starting. A helper compares its own read transaction with the caller's
 * stamp before it takes a piece. Pieces are handed out by a shared counter, and each result goes
 * to its own slot.
 */
#include "files/search/full_text_ranges.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "files/db/cache_size.h"
#include "logging/log.h"

namespace diver::files::search {

namespace {

using db::SqlResult;

constexpr std::string_view kStampRecords =
    "SELECT id, block FROM file_search_data WHERE id IN (1, 10)";

}  // namespace

std::vector<Range> split_ids(std::int64_t last_id, RangeSplit split) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  const std::int64_t each = std::max<std::int64_t>(split.rows_each, 1);
  const std::int64_t most = static_cast<std::int64_t>(std::max<std::size_t>(split.pieces, 1));
  // The division rounds down and the clamp keeps at least one range, even for an empty table. With
  // `last_id` 100000, `rows_each` 30000 and 8 pieces, count is 3 and step 33333: the ranges end at
  // 33333, at 66666 and at the highest rowid.
  const std::int64_t count = std::clamp<std::int64_t>(last_id / each, 1, most);
  std::vector<Range> ranges;
  const std::int64_t step = last_id / count;
  for (std::int64_t i = 0; i < count; ++i)
    ranges.push_back({i == 0 ? lowest : i * step + 1, i == count - 1 ? highest : (i + 1) * step});
  return ranges;
}

// `work(slot, range, connection)` reads one range and says how many full-text rows it met.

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
    // A record that is not a blob leaves its part of the stamp empty.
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

bool sees_state(db::ReadSnapshot& snapshot, db::Connection& connection,
                const StateStamp& expected) {
  // A failed begin or stamp read counts as another state: the helper stays out and the search goes
  // on without it.
  if (auto begun = snapshot.begin(); !begun) return false;
  auto stamp = read_stamp(connection);
  return stamp && *stamp == expected;
}

std::unexpected<std::string> search_stopped() {
  return std::unexpected(std::string(kSearchStopped));
}

SqlResult<void> share_pieces(
    db::ConnectionPool& pool, db::Connection& own, std::size_t from, std::size_t count,
    RangeSplit split, const StateStamp& state, const std::stop_token& stop,
    const std::function<SqlResult<void>(std::size_t, db::Connection&)>& work) {
  std::atomic<std::size_t> next{from};
  // Indexed by piece, so slots below `from` stay successes. The counter gives each index to one
  // thread, hence no lock.
  std::vector<SqlResult<void>> results(count);
  auto drain = [&](db::Connection& connection) {
    for (std::size_t i = next++; i < count && !stop.stop_requested(); i = next++)
      results[i] = work(i, connection);
  };
  {
    // Leaving this block joins the helpers, which use `next`, `results` and `work` by reference;
    // only then are the results read.
    std::vector<std::jthread> helpers;
    // `own` takes a share too: 7 pieces left and 4 connections make 3 helpers. `split.connections`
    // must be at least 1, as the subtraction is unsigned.
    const std::size_t wanted =
        count - from < 2 ? 0 : std::min(split.connections - 1, count - from - 1);
    for (std::size_t h = 0; h < wanted; ++h) {
      // A helper is a thread of its own: it looks at the stop it was handed.
      helpers.emplace_back([&] {
        // A late starter takes no connection once every piece is handed out.
        if (next.load() >= count || stop.stop_requested()) return;
        auto connection = pool.try_acquire();
        if (!connection) {
          log::warn(log::kSqlTarget, "search helper without a connection: {}", connection.error());
          return;
        }
        if (!*connection) return;
        db::CacheSize cache(***connection, kSearchCacheKib);
        // A helper whose read began after another commit leaves its ranges to the others.
        db::ReadSnapshot snapshot(***connection);
        if (sees_state(snapshot, ***connection, state)) drain(***connection);
      });
    }
    // Needs no helper to succeed: whatever they leave is read here.
    drain(own);
  }
  // Comes before the results, since a piece skipped by the stop still holds a success.
  if (stop.stop_requested()) return search_stopped();
  // The lowest failed slot wins, not the earliest failure; the other pieces run on regardless.
  for (auto& result : results)
    if (!result) return std::unexpected(result.error());
  return {};
}

SqlResult<void> over_ranges(db::ConnectionPool& pool, db::Connection& own,
                            const std::vector<Range>& pieces, RangeSplit split,
                            const StateStamp& state, const std::stop_token& stop,
                            const RangeWork& work) {
  // `pieces` must not be empty.
  if (stop.stop_requested()) return search_stopped();
  auto first = work(0, pieces.front(), own);
  if (!first) return std::unexpected(first.error());
  if (pieces.size() == 1) return {};
  if (stop.stop_requested()) return search_stopped();
  if (split.connections < 2 || *first < split.rows_before_help) {
    // Joining the rest into one range relies on the pieces being ascending and without gaps; slots
    // from 2 on stay untouched.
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

}  // namespace diver::files::search
