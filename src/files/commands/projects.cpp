/*
 * Keeps projects and their files in the index and answers the commands on them. A membership is a
 * row of file_projects, one for each pair of file and project, and it also holds the file's
 * position in that project. The database functions take the pool and return a value or an error;
 * the handlers read the arguments, get the pool from admit(), and run one such function inside
 * reply_blocking, where its result becomes JSON. Most writes go through run(), but create_project
 * holds a connection of its own because it needs the new row's id.
 */
#include "files/commands/projects.h"

#include <sqlite3.h>

#include <map>

#include "files/commands/file_rows.h"
#include "files/commands/index_command.h"
#include "files/commands/index_lookup.h"
#include "files/commands/tags.h"
#include "shell/try.h"

namespace diver::files {
namespace {

// Keeps only whether the statement succeeded. What execute returns on success is not looked at, so
// callers cannot learn from here how many rows changed.
db::SqlResult<void> run(db::ConnectionPool& pool, std::string_view sql,
                        const std::vector<db::SqlValue>& params) {
  auto done = pool.execute(sql, params);
  if (!done) return std::unexpected(done.error());
  return {};
}

// No text is bound as NULL and an empty text as an empty text, so the two stay distinct in the
// table.
db::SqlValue optional_value(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

// The rows of `sql` as records without tags, projects or positions.
db::SqlResult<std::vector<FileRecord>> file_rows(db::ConnectionPool& pool, std::string_view sql,
                                                 const std::vector<db::SqlValue>& params) {
  std::vector<FileRecord> records;
  auto read = pool.query(sql, params, [&](db::Statement& row) -> db::SqlResult<void> {
    auto record = read_file_row(row);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // is_hidden is worked out from the path once all rows are read.
  for (FileRecord& record : records) record.is_hidden = is_hidden_entry(record.path);
  return records;
}

}  // namespace

// The ordered JSON type writes the keys in the order they are set here. A missing description or
// color is written as null, so the key is there either way.
nlohmann::ordered_json to_json(const ProjectSummary& summary) {
  nlohmann::ordered_json out;
  out["id"] = summary.id;
  out["name"] = summary.name;
  out["description"] = summary.description ? nlohmann::ordered_json(*summary.description)
                                           : nlohmann::ordered_json(nullptr);
  out["color"] =
      summary.color ? nlohmann::ordered_json(*summary.color) : nlohmann::ordered_json(nullptr);
  out["file_count"] = summary.file_count;
  return out;
}

db::SqlResult<Project> create_project(db::ConnectionPool& pool, std::string_view name,
                                      const std::optional<std::string>& description,
                                      const std::optional<std::string>& color) {
  // One connection is held for the insert and for reading the id. Through the pool's own execute,
  // the second step could not be tied to the connection that did the insert.
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto inserted =
      (*connection)
          ->execute("INSERT INTO projects (name, description, color) VALUES (?, ?, ?)",
                    {std::string(name), optional_value(description), optional_value(color)});
  if (!inserted) return std::unexpected(inserted.error());
  // The id of this connection's own insert, whatever other connections wrote meanwhile.
  return Project{sqlite3_last_insert_rowid((*connection)->handle()), std::string(name), description,
                 color};
}

// SQLite carries out a cascade only on a connection with foreign keys switched on, so this relies
// on the pool's connections having them on.
db::SqlResult<void> delete_project(db::ConnectionPool& pool, std::int64_t id) {
  // The memberships go with the project through the schema's cascade.
  return run(pool, "DELETE FROM projects WHERE id = ?", {id});
}

// The LEFT JOIN keeps projects without files, and COUNT(fp.file_id) skips the NULL such a project
// gets: it counts 0, where COUNT(*) would count 1.
db::SqlResult<std::vector<ProjectSummary>> get_all_projects(db::ConnectionPool& pool) {
  std::vector<ProjectSummary> out;
  auto read = pool.query(
      "SELECT p.*, COUNT(fp.file_id) as file_count FROM projects p LEFT JOIN file_projects fp ON "
      "p.id = fp.project_id GROUP BY p.id ORDER BY p.name ASC",
      {}, [&](db::Statement& row) -> db::SqlResult<void> {
        ProjectSummary summary;
        auto id = read_int(row, "id");
        if (!id) return std::unexpected(id.error());
        auto name = read_text(row, "name");
        if (!name) return std::unexpected(name.error());
        auto description = read_optional_text(row, "description");
        if (!description) return std::unexpected(description.error());
        auto color = read_optional_text(row, "color");
        if (!color) return std::unexpected(color.error());
        auto count = read_int(row, "file_count");
        if (!count) return std::unexpected(count.error());
        out.push_back({*id, std::move(*name), std::move(*description), std::move(*color), *count});
        return {};
      });
  if (!read) return std::unexpected(read.error());
  return out;
}

// Returns the project's files without a limit and, unlike get_unassigned_files, without looking up
// their tags.
db::SqlResult<std::vector<FileRecord>> get_project_files(db::ConnectionPool& pool,
                                                         std::int64_t project_id) {
  return file_rows(pool,
                   "SELECT f.* FROM files f JOIN file_projects fp ON f.id = fp.file_id WHERE "
                   "fp.project_id = ? ORDER BY f.last_modified DESC",
                   {project_id});
}

db::SqlResult<std::vector<FileRecord>> get_unassigned_files(
    db::ConnectionPool& pool, const std::optional<std::string>& query) {
  // The LEFT JOIN leaves project_id NULL only for a file with no membership, so a file in even one
  // project is dropped. The text is searched anywhere in the name: "rep" is bound as "%rep%", and
  // no text as "%%", which fits every name.
  auto records = file_rows(pool,
                           "SELECT f.* FROM files f LEFT JOIN file_projects fp ON f.id = "
                           "fp.file_id WHERE fp.project_id IS NULL AND f.name LIKE ? ORDER BY "
                           "f.last_modified DESC LIMIT 200",
                           {"%" + query.value_or("") + "%"});
  // An error and an empty list both go back as they are, so the tag lookup below has at least one
  // record to work on.
  if (!records || records->empty()) return records;

  auto tags = tags_of_records(pool, *records);
  if (!tags) return std::unexpected(tags.error());
  for (FileRecord& record : *records)
    if (auto found = tags->find(record.id); found != tags->end()) record.tags = found->second;
  return records;
}

// Assigning a pair that already exists moves it instead of failing: a file at (10, 20) assigned
// again with (30, 40) keeps one row, now at (30, 40). The coordinates are widened because integers
// are bound as 64-bit values.
db::SqlResult<void> assign_file_to_project(db::ConnectionPool& pool, std::int64_t file_id,
                                           std::int64_t project_id, std::int32_t x,
                                           std::int32_t y) {
  return run(pool,
             "INSERT INTO file_projects (file_id, project_id, pos_x, pos_y) VALUES (?, ?, ?, ?) "
             "ON CONFLICT(file_id, project_id) DO UPDATE SET pos_x = excluded.pos_x, pos_y = "
             "excluded.pos_y",
             {file_id, project_id, std::int64_t{x}, std::int64_t{y}});
}

db::SqlResult<void> assign_project_to_path(db::ConnectionPool& pool, std::string_view path,
                                           std::int64_t project_id) {
  // Memberships refer to files by row id, so the path has to be turned into one before anything
  // can be inserted.
  auto file_id = ensure_file_row(pool, path);
  if (!file_id) return std::unexpected(file_id.error());
  // On a conflict nothing is written, in contrast to assign_file_to_project: a member already
  // placed at (10, 20) stays there and does not jump to kPathMemberPosition.
  return run(
      pool,
      "INSERT INTO file_projects (file_id, project_id, pos_x, pos_y) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(file_id, project_id) DO NOTHING",
      {*file_id, project_id, std::int64_t{kPathMemberPosition}, std::int64_t{kPathMemberPosition}});
}

// Changes an existing membership only; a pair without a row does not get one. The values follow
// the '?' marks of this statement, so x and y come before the ids, the other way round from the
// inserts.
db::SqlResult<void> update_file_position(db::ConnectionPool& pool, std::int64_t file_id,
                                         std::int64_t project_id, std::int32_t x, std::int32_t y) {
  return run(pool,
             "UPDATE file_projects SET pos_x = ?, pos_y = ? WHERE file_id = ? AND project_id = ?",
             {std::int64_t{x}, std::int64_t{y}, file_id, project_id});
}

// Removes the link alone; the file's row and the project's row are not touched by this statement.
db::SqlResult<void> remove_file_from_project(db::ConnectionPool& pool, std::int64_t file_id,
                                             std::int64_t project_id) {
  return run(pool, "DELETE FROM file_projects WHERE file_id = ? AND project_id = ?",
             {file_id, project_id});
}

shell::Reply create_project_command(FilesCall& call) {
  DIVER_TRY(name, call.args.text("name"));
  DIVER_TRY(description, call.args.optional_text("description"));
  DIVER_TRY(color, call.args.optional_text("color"));
  DIVER_TRY(pool, call.admit());
  // The return type is spelled out because the body returns an error in one place and a JSON text
  // in another, from which a lambda cannot deduce a common type.
  return call.reply_blocking(
      [pool = *pool, name = *name, description = *description, color = *color]() -> shell::Reply {
        auto project = create_project(*pool, name, description, color);
        if (!project) return std::unexpected(project.error());
        return serialize_project(*project);
      });
}

shell::Reply delete_project_command(FilesCall& call) {
  DIVER_TRY(id, call.args.int64("id"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking(
      [pool = *pool, id = *id] { return null_reply(delete_project(*pool, id)); });
}

shell::Reply get_all_projects_command(FilesCall& call) {
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking([pool = *pool]() -> shell::Reply {
    auto projects = get_all_projects(*pool);
    if (!projects) return std::unexpected(projects.error());
    // Starting from an array makes an index without projects answer [], not null.
    auto out = nlohmann::ordered_json::array();
    for (const ProjectSummary& summary : *projects) out.push_back(to_json(summary));
    // -1 writes everything on one line and false leaves non-ASCII letters as they are. With
    // replace, invalid UTF-8 in a stored name becomes a replacement character, where the default
    // handling would throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  });
}

shell::Reply get_project_files_command(FilesCall& call) {
  DIVER_TRY(project_id, call.args.int64("projectId"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking([pool = *pool, project_id = *project_id] {
    return records_reply(get_project_files(*pool, project_id));
  });
}

shell::Reply get_unassigned_files_command(FilesCall& call) {
  // The text is optional, and its absence is passed on; get_unassigned_files then lists without
  // narrowing by name.
  DIVER_TRY(query, call.args.optional_text("query"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking(
      [pool = *pool, query = *query] { return records_reply(get_unassigned_files(*pool, query)); });
}

shell::Reply assign_file_to_project_command(FilesCall& call) {
  DIVER_TRY(file_id, call.args.int64("fileId"));
  DIVER_TRY(project_id, call.args.int64("projectId"));
  // Coordinates are 32-bit from the argument onwards and are widened only when they are bound.
  DIVER_TRY(x, call.args.int32("x"));
  DIVER_TRY(y, call.args.int32("y"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking(
      [pool = *pool, file_id = *file_id, project_id = *project_id, x = *x, y = *y] {
        return null_reply(assign_file_to_project(*pool, file_id, project_id, x, y));
      });
}

// Takes no coordinates: a new member gets kPathMemberPosition for both, and update_file_position
// can place it later.
shell::Reply assign_project_to_path_command(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(project_id, call.args.int64("projectId"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking([pool = *pool, path = *path, project_id = *project_id] {
    return null_reply(assign_project_to_path(*pool, path, project_id));
  });
}

// Reads the same four arguments as assign_file_to_project_command, but the function behind it
// never creates a membership.
shell::Reply update_file_position_command(FilesCall& call) {
  DIVER_TRY(file_id, call.args.int64("fileId"));
  DIVER_TRY(project_id, call.args.int64("projectId"));
  DIVER_TRY(x, call.args.int32("x"));
  DIVER_TRY(y, call.args.int32("y"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking(
      [pool = *pool, file_id = *file_id, project_id = *project_id, x = *x, y = *y] {
        return null_reply(update_file_position(*pool, file_id, project_id, x, y));
      });
}

shell::Reply remove_file_from_project_command(FilesCall& call) {
  DIVER_TRY(file_id, call.args.int64("fileId"));
  DIVER_TRY(project_id, call.args.int64("projectId"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking([pool = *pool, file_id = *file_id, project_id = *project_id] {
    return null_reply(remove_file_from_project(*pool, file_id, project_id));
  });
}

}  // namespace diver::files
