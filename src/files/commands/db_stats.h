// How many items, projects and tags the file index holds: three counts, one after the other,
// each on its own pooled connection and outside a transaction, so they need not describe one
// instant while the index's scans and watchers write.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "files/commands/files_call.h"
#include "files/db/connection_pool.h"
#include "shell/app.h"

namespace diver::files {

struct DbStats {
  std::int64_t files_count = 0;
  std::int64_t projects_count = 0;
  std::int64_t tags_count = 0;
  bool operator==(const DbStats&) const = default;
};
nlohmann::ordered_json to_json(const DbStats& stats);

[[nodiscard]] db::SqlResult<DbStats> get_db_stats(db::ConnectionPool& pool);

// The command: the index's pool, the window guard, then the counts.
shell::Reply get_db_stats_command(FilesCall& call);

}  // namespace diver::files
