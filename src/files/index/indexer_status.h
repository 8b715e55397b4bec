// The indexer's status (every enabled root with its backends, cursor, times and last error)
// and the rebuild of the full-text table.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/db/connection_pool.h"

namespace diver::files::index {

struct IndexRootStatus {
  std::string path;
  std::string preferred_backend;
  std::string active_backend;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> last_scan_at;
  std::optional<std::int64_t> last_event_at;
  std::optional<std::string> last_error;
};

struct IndexerStatus {
  std::vector<IndexRootStatus> roots;
  std::uint64_t durable_journal_roots = 0;
  std::uint64_t fallback_roots = 0;
};

[[nodiscard]] db::SqlResult<IndexerStatus> get_indexer_status(db::ConnectionPool& pool);
// The number of `files` rows after the rebuild.
[[nodiscard]] db::SqlResult<std::int64_t> rebuild_search_index(db::ConnectionPool& pool);

nlohmann::ordered_json to_json(const IndexerStatus& status);

}  // namespace diver::files::index
