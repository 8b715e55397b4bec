// The full pass over one index root: walk the tree, write a row for every entry in one
// transaction, and remove the rows below the root that the walk no longer found (with their tag
// and project links). A walk with any traversal error removes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/index/root_walk.h"
#include "files/watcher/index_writers.h"

namespace diver::files::index {

struct ScanCounts {
  std::size_t entries = 0;
  std::size_t removed = 0;
  bool operator==(const ScanCounts&) const = default;
};

// A rename the watcher has reported but not yet written.
struct PendingMove {
  std::string from;
  std::string to;
};

// What a scan stopped by the program's end answers. Nothing of it was committed; the next start
// scans the root again.
inline constexpr std::string_view kScanStopped = "the scan stopped: the app is shutting down";

struct ScanOptions {
  // Asked once the walk is over: the renames still waiting to be written, in their order. The
  // rows they will move (their ids carry the tags and projects) are left for them: not removed
  // as unwalked, and their new paths get no row of their own from this scan.
  std::function<std::vector<PendingMove>()> pending_moves;
  // The program's end, looked at between the walk's listings and between the scan's steps and
  // chunks of rows; a stop rolls the scan's transaction back. Without one, the stop of the
  // runtime whose pool thread runs the scan.
  std::stop_token stop;
};

// Walks `root`, then synchronises the rows at and below it in one transaction (or, stopped,
// fails with `kScanStopped` and writes nothing). A stale row
// whose path exists again when the walk is over (the watcher wrote or moved it meanwhile) is
// kept.
//
// The rows are compared in memory first: an entry whose row is equal is not written (the
// upsert would change nothing), and many new entries are inserted with the full-text triggers
// off and added to the full-text table in one pass (into an empty table, built on threads of
// their own beside the inserts), inside the same transaction, so readers never see a row without
// its full-text entry.
[[nodiscard]] std::expected<ScanCounts, std::string> sync_index_root(
    db::ConnectionPool& pool, const std::string& root, const ScanOptions& options = {});

// Deletes rows by id in chunks of at most 400: tag links, project links, then the rows.
[[nodiscard]] db::SqlResult<void> delete_rows_by_id(db::Connection& connection,
                                                    const std::vector<std::int64_t>& ids);

}  // namespace diver::files::index
