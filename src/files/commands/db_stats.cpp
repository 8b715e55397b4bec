/*
 * Counts the rows of three index tables and answers with one JSON object. The command takes the
 * pool from the call's admission, then counts on the blocking pool. The first count that fails
 * ends the run with its error, so a partial object is never sent.
 */
#include "files/commands/db_stats.h"

#include <optional>

#include "files/commands/index_command.h"

namespace diver::files {
namespace {

db::SqlResult<std::int64_t> count(db::ConnectionPool& pool, std::string_view sql) {
  std::optional<std::int64_t> value;
  auto read = pool.query(sql, {}, [&](db::Statement& row) -> db::SqlResult<void> {
    // The first row wins. When no row comes the optional stays empty, which turns into an error
    // below instead of a count of 0.
    if (!value) value = row.column_int(0);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (!value) return std::unexpected(std::string(kNoRowsReturned));
  return *value;
}

}  // namespace

nlohmann::ordered_json to_json(const DbStats& stats) {
  nlohmann::ordered_json out;
  out["files_count"] = stats.files_count;
  out["projects_count"] = stats.projects_count;
  out["tags_count"] = stats.tags_count;
  return out;
}

db::SqlResult<DbStats> get_db_stats(db::ConnectionPool& pool) {
  DbStats stats;
  for (auto [field, sql] : {std::pair{&stats.files_count, "SELECT COUNT(*) FROM files"},
                            std::pair{&stats.projects_count, "SELECT COUNT(*) FROM projects"},
                            std::pair{&stats.tags_count, "SELECT COUNT(*) FROM tags"}}) {
    auto value = count(pool, sql);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  return stats;
}

shell::Reply get_db_stats_command(FilesCall& call) {
  auto pool = call.admit();
  if (!pool) return std::unexpected(pool.error());
  // The work holds its own shared pointer, so the pool stays alive while it runs.
  return call.reply_blocking([pool = *pool]() -> shell::Reply {
    auto stats = get_db_stats(*pool);
    if (!stats) return std::unexpected(stats.error());
    return to_json(*stats).dump();
  });
}

}  // namespace diver::files
