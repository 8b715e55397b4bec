/*
 * Counts the full-text table's segments from its structure record and, when they are many or can't
 * be counted, joins them by repeating one merge command, each run in its own transaction. The
 * count is taken once, before the loop; from then on the number of changes a step made decides
 * whether another follows.
 */
#include "files/search/full_text_merge.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>

#include "files/index/full_text_segments.h"

namespace diver::files::search {

db::SqlResult<std::optional<std::size_t>> full_text_segments(db::ConnectionPool& pool) {
  // Stays empty, without an error, when there is no such row, its block is not a blob or the
  // record can't be decoded.
  std::optional<std::size_t> segments;
  auto read = pool.query("SELECT block FROM file_search_data WHERE id = ?", {index::kStructureRow},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           if (row.column_type(0) != db::ColumnType::Blob) return {};
                           auto structure = index::decode_structure(row.column_blob(0));
                           if (!structure) return {};
                           std::size_t n = 0;
                           for (const auto& level : structure->levels) n += level.size();
                           segments = n;
                           return {};
                         });
  if (!read) return std::unexpected(read.error());
  return segments;
}

// A `pages_each` below 1 counts as 1, which keeps the amount sent negative: 1000 gives -1000, 0
// gives -1.
db::SqlResult<bool> merge_full_text_segments(db::ConnectionPool& pool, std::stop_token stop,
                                             std::int64_t pages_each) {
  auto segments = full_text_segments(pool);
  if (!segments) return std::unexpected(segments.error());
  // Seven segments end here with nothing written; eight, or an unknown count, go on.
  if (*segments && **segments < kSegmentsWorthMerging) return false;
  // A negative amount puts every segment on one level and merges even two of them: repeated
  // until a step changes nothing, it leaves one segment.
  const std::string step =
      fmt::format("INSERT INTO file_search(file_search, rank) VALUES ('merge', {})",
                  -std::max<std::int64_t>(pages_each, 1));
  bool merged_any = false;
  while (!stop.stop_requested()) {
    auto transaction = db::Transaction::begin(pool);
    if (!transaction) return std::unexpected(transaction.error());
    sqlite3* handle = transaction->connection().handle();
    // The counter runs over the connection's whole life, so only the difference tells of this
    // step.
    const auto before = sqlite3_total_changes64(handle);
    if (auto merged = transaction->connection().execute_batch(step); !merged)
      return std::unexpected(merged.error());
    const auto changes = sqlite3_total_changes64(handle) - before;
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(committed.error());
    merged_any = true;
    // The command's own insert counts as one change, so 1 means that nothing was left to merge.
    if (changes < 2) break;
  }
  return merged_any;
}

}  // namespace diver::files::search
