/*
 * Turns the search filters into one SQL statement, runs it, and completes the records with data
 * from other tables. older_search_statement adds each condition together with its values, because
 * the '?' marks are bound by position. search_files_query reads the file rows first, then uses
 * their ids to fetch tags and projects and, under a project filter, reads positions; maps keyed by
 * file id join these to the records. The commands run it in a blocking body, and listing all files
 * is the search with an empty OlderSearch.
 */
#include "files/commands/older_search.h"

#include <map>
#include <utility>

#include "files/commands/file_rows.h"
#include "files/commands/index_command.h"
#include "files/commands/index_lookup.h"
#include "files/commands/tags.h"
#include "shell/try.h"

namespace diver::files {
namespace {

// Columns are found by name, so the file_id that projects_by_file_sql puts before p.* does no
// harm. The name must be readable as text; description and color may be NULL.
db::SqlResult<Project> read_project_row(const db::Statement& row) {
  auto id = read_int(row, "id");
  if (!id) return std::unexpected(id.error());
  auto name = read_text(row, "name");
  if (!name) return std::unexpected(name.error());
  auto description = read_optional_text(row, "description");
  if (!description) return std::unexpected(description.error());
  auto color = read_optional_text(row, "color");
  if (!color) return std::unexpected(color.error());
  return Project{*id, std::move(*name), std::move(*description), std::move(*color)};
}

}  // namespace

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash needs escaping too, or one typed by the user would act on the character after
    // it. "50%_a" becomes "50\%\_a".
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

SqlWithParams older_search_statement(const OlderSearch& search) {
  SqlWithParams out;
  // DISTINCT keeps a file to one row even if the joins below match it more than once.
  out.sql = "SELECT DISTINCT f.* FROM files f";
  if (search.tag)
    out.sql += " JOIN file_tags ft ON f.id = ft.file_id JOIN tags t ON ft.tag_id = t.id";
  if (search.project)
    out.sql +=
        " JOIN file_projects fp ON f.id = fp.file_id JOIN projects p ON fp.project_id = p.id";
  // An always true condition, so that every filter can begin with AND whether or not another came
  // before it.
  out.sql += " WHERE 1=1";
  if (!search.query.empty()) {
    out.sql +=
        " AND (f.name LIKE '%' || ? || '%' ESCAPE '\\' OR f.path LIKE '%' || ? || '%' ESCAPE "
        "'\\')";
    // The same pattern is bound twice, once for the name and once for the path.
    std::string pattern = escape_like(search.query);
    out.params.emplace_back(pattern);
    out.params.emplace_back(std::move(pattern));
  }
  if (search.tag) {
    out.sql += " AND t.name = ?";
    out.params.emplace_back(*search.tag);
  }
  if (search.project) {
    out.sql += " AND p.name = ?";
    out.params.emplace_back(*search.project);
  }
  if (search.folder) {
    // Only what lies below the folder, never the folder itself, with the letter case as the
    // file system has it: the paths from "<folder>/" up to, not including, "<folder>0" ('0'
    // follows '/'), compared byte by byte.
    out.sql += " AND f.path >= ? AND f.path < ?";
    std::string folder = *search.folder;
    // The slash is added only where it is missing, so "/" stays "/" and does not become "//".
    if (!folder.ends_with('/')) folder.push_back('/');
    std::string past = folder;
    // "/home/a" gives the bounds "/home/a/" and "/home/a0": "/home/a/x" lies between them, while
    // "/home/ab" and "/home/a" itself do not.
    past.back() = '/' + 1;
    out.params.emplace_back(std::move(folder));
    out.params.emplace_back(std::move(past));
  }
  out.sql += " ORDER BY f.last_modified DESC LIMIT 100";
  return out;
}

db::SqlResult<std::vector<FileRecord>> search_files_query(db::ConnectionPool& pool,
                                                          const OlderSearch& search) {
  const SqlWithParams statement = older_search_statement(search);
  std::vector<FileRecord> records;
  auto read =
      pool.query(statement.sql, statement.params, [&](db::Statement& row) -> db::SqlResult<void> {
        auto record = read_file_row(row);
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(*record));
        return {};
      });
  if (!read) return std::unexpected(read.error());
  // With no records there are no ids, and the lookups below would have nothing to ask for.
  if (records.empty()) return records;

  std::vector<db::SqlValue> ids;
  ids.reserve(records.size());
  for (const FileRecord& record : records) ids.emplace_back(record.id);

  auto tags = tags_of_records(pool, records);
  if (!tags) return std::unexpected(tags.error());

  std::map<std::int64_t, std::vector<Project>> projects;
  // One batch is enough: the search returns at most 100 rows, below the kIndexBatch of 500.
  auto grouped = pool.query(projects_by_file_sql(ids.size()), ids,
                            [&](db::Statement& row) -> db::SqlResult<void> {
                              auto project = read_project_row(row);
                              if (!project) return std::unexpected(project.error());
                              // Column 0 is fp.file_id, the first column projects_by_file_sql
                              // selects. Changing that order would group the projects under the
                              // wrong number.
                              projects[row.column_int(0)].push_back(std::move(*project));
                              return {};
                            });
  if (!grouped) return std::unexpected(grouped.error());

  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> positions;
  if (search.project) {
    // This reads the positions of all files in the named project, not just the ones found; those
    // without a record here are simply never looked up.
    auto placed = pool.query(
        "SELECT fp.file_id, fp.pos_x, fp.pos_y FROM file_projects fp JOIN projects p ON "
        "fp.project_id = p.id WHERE p.name = ?",
        {*search.project}, [&](db::Statement& row) -> db::SqlResult<void> {
          positions[row.column_int(0)] = {row.column_int(1), row.column_int(2)};
          return {};
        });
    if (!placed) return std::unexpected(placed.error());
  }

  for (FileRecord& record : records) {
    record.is_hidden = is_hidden_entry(record.path);
    // A file missing from a map keeps the field as read_file_row left it.
    if (auto found = tags->find(record.id); found != tags->end()) record.tags = found->second;
    if (auto found = projects.find(record.id); found != projects.end())
      record.projects = found->second;
    if (auto found = positions.find(record.id); found != positions.end()) {
      // Columns are read as 64-bit numbers and cut to 32 bits, the width in which the project
      // commands take positions.
      record.pos_x = static_cast<std::int32_t>(found->second.first);
      record.pos_y = static_cast<std::int32_t>(found->second.second);
    }
  }
  return records;
}

shell::Reply search_files_command(FilesCall& call) {
  DIVER_TRY(query, call.args.text("query"));
  DIVER_TRY(tag, call.args.optional_text("tagFilter"));
  DIVER_TRY(project, call.args.optional_text("projectFilter"));
  DIVER_TRY(folder, call.args.optional_text("folderFilter"));
  DIVER_TRY(pool, call.admit());
  OlderSearch search{std::move(*query), std::move(*tag), std::move(*project), std::move(*folder)};
  // The body captures the pool and the filters by value, so it uses none of this handler's locals.
  return call.reply_blocking(
      [pool = *pool, search] { return records_reply(search_files_query(*pool, search)); });
}

shell::Reply get_all_files_command(FilesCall& call) {
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking(
      [pool = *pool] { return records_reply(search_files_query(*pool, OlderSearch{})); });
}

}  // namespace diver::files
