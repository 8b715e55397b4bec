// Projects: groups of indexed files and folders, each membership with the item's position in
// the project. Made, listed and deleted (memberships go with them); items placed, moved and
// taken out; the items of a project and the items of none listed.
//
// Every statement binds its values; the statements of one command run one after the other,
// each on its own pooled connection and outside a transaction.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/commands/files_call.h"
#include "files/db/connection_pool.h"
#include "files/db/file_record.h"
#include "shell/app.h"

namespace diver::files {

// Where `assign_project_to_path` places a new member.
inline constexpr std::int32_t kPathMemberPosition = 100;

struct ProjectSummary {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::int64_t file_count = 0;
  bool operator==(const ProjectSummary&) const = default;
};
nlohmann::ordered_json to_json(const ProjectSummary& summary);

// The new project with the values as given (no colour stores NULL, not the column default).
[[nodiscard]] db::SqlResult<Project> create_project(db::ConnectionPool& pool, std::string_view name,
                                                    const std::optional<std::string>& description,
                                                    const std::optional<std::string>& color);
[[nodiscard]] db::SqlResult<void> delete_project(db::ConnectionPool& pool, std::int64_t id);
// Every project with its number of members, by name in the bytes' order.
[[nodiscard]] db::SqlResult<std::vector<ProjectSummary>> get_all_projects(db::ConnectionPool& pool);
// The members of a project, newest modification first; without tags or projects.
[[nodiscard]] db::SqlResult<std::vector<FileRecord>> get_project_files(db::ConnectionPool& pool,
                                                                       std::int64_t project_id);
// Up to 200 rows of no project whose name is LIKE "%query%" (the query's '%' and '_' act as
// wildcards), newest modification first, with their tags.
[[nodiscard]] db::SqlResult<std::vector<FileRecord>> get_unassigned_files(
    db::ConnectionPool& pool, const std::optional<std::string>& query);
// Places the row in the project; an existing membership takes the new position.
[[nodiscard]] db::SqlResult<void> assign_file_to_project(db::ConnectionPool& pool,
                                                         std::int64_t file_id,
                                                         std::int64_t project_id, std::int32_t x,
                                                         std::int32_t y);
// Places the row of `path` (found or made by `ensure_file_row`) at (100, 100); an existing
// membership keeps its position.
[[nodiscard]] db::SqlResult<void> assign_project_to_path(db::ConnectionPool& pool,
                                                         std::string_view path,
                                                         std::int64_t project_id);
[[nodiscard]] db::SqlResult<void> update_file_position(db::ConnectionPool& pool,
                                                       std::int64_t file_id,
                                                       std::int64_t project_id, std::int32_t x,
                                                       std::int32_t y);
[[nodiscard]] db::SqlResult<void> remove_file_from_project(db::ConnectionPool& pool,
                                                           std::int64_t file_id,
                                                           std::int64_t project_id);

// The commands: arguments, the index's pool, the window guard, then the statements.
shell::Reply create_project_command(FilesCall& call);
shell::Reply delete_project_command(FilesCall& call);
shell::Reply get_all_projects_command(FilesCall& call);
shell::Reply get_project_files_command(FilesCall& call);
shell::Reply get_unassigned_files_command(FilesCall& call);
shell::Reply assign_file_to_project_command(FilesCall& call);
shell::Reply assign_project_to_path_command(FilesCall& call);
shell::Reply update_file_position_command(FilesCall& call);
shell::Reply remove_file_from_project_command(FilesCall& call);

}  // namespace diver::files
