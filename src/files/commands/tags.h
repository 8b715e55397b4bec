// Tags: free labels on indexed files and folders, attached by name (a tag is made on its first
// use), renamed and recoloured, deleted with their links, listed and detached.
//
// Every statement binds its values, so a name or colour with quotes, '%', '_' or '\' is stored
// as it is. Names are compared byte for byte and stored untrimmed. The statements of one
// command run one after the other, each on its own pooled connection and outside a
// transaction: what ran before a failure stays done.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/commands/files_call.h"
#include "files/db/connection_pool.h"
#include "files/db/file_record.h"
#include "shell/app.h"

namespace diver::files {

// Makes the tag `name` unless it exists (a new one gets the column's default colour), then
// links it to the row `file_id` unless linked already.
[[nodiscard]] db::SqlResult<void> add_tag(db::ConnectionPool& pool, std::int64_t file_id,
                                          std::string_view name);
// As `add_tag`, on the row of `path` (found or made by `ensure_file_row`).
[[nodiscard]] db::SqlResult<void> add_tag_to_path(db::ConnectionPool& pool, std::string_view path,
                                                  std::string_view name);
[[nodiscard]] db::SqlResult<void> remove_tag(db::ConnectionPool& pool, std::int64_t file_id,
                                             std::int64_t tag_id);
// Writes both columns: no colour stores NULL.
[[nodiscard]] db::SqlResult<void> update_tag(db::ConnectionPool& pool, std::int64_t id,
                                             std::string_view name,
                                             const std::optional<std::string>& color);
[[nodiscard]] db::SqlResult<void> delete_tag(db::ConnectionPool& pool, std::int64_t id);
// By name, in the bytes' order.
[[nodiscard]] db::SqlResult<std::vector<Tag>> get_all_tags(db::ConnectionPool& pool);

// A `tags` row (or `t.*`) by column name.
[[nodiscard]] db::SqlResult<Tag> read_tag_row(const db::Statement& row);

// The tags of the listed records in one statement, grouped by file id in row order.
[[nodiscard]] db::SqlResult<std::map<std::int64_t, std::vector<Tag>>> tags_of_records(
    db::ConnectionPool& pool, const std::vector<FileRecord>& records);

// The commands: arguments, the index's pool, the window guard, then the statements.
shell::Reply add_tag_command(FilesCall& call);
shell::Reply add_tag_to_path_command(FilesCall& call);
shell::Reply remove_tag_command(FilesCall& call);
shell::Reply update_tag_command(FilesCall& call);
shell::Reply delete_tag_command(FilesCall& call);
shell::Reply get_all_tags_command(FilesCall& call);

}  // namespace diver::files
