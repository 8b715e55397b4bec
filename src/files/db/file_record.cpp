/*
 * Turns rows of the files table into records, and records with their projects and tags into JSON
 * text. Reading takes two steps: a column name is resolved to an index, then the value at that
 * index is checked for its SQL type and converted. The by-name readers do both for one value,
 * while file_row_columns does the first step once for a statement that yields many rows. Writing
 * builds an ordered JSON tree from the inside out and dumps it at the end.
 */
#include "files/db/file_record.h"

#include <fmt/format.h>

#include <tuple>
#include <utility>

namespace diver::files {

namespace {

using db::ColumnType;
using db::SqlResult;
using db::Statement;

// Turns an absent name into an error that names the column, so a query that forgot to select it
// fails clearly.
SqlResult<int> column(const Statement& row, std::string_view name) {
  auto index = row.column_index(name);
  if (!index) return std::unexpected(fmt::format("no column found for name: {}", name));
  return *index;
}

std::string decode_error(std::string_view name, std::string_view expected, ColumnType found) {
  // Indexed by the numeric value of ColumnType, so the order here must follow that enum; a type
  // added there needs an entry here.
  static constexpr std::string_view kTypes[] = {"INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
  return fmt::format(
      "error occurred while decoding column \"{}\": mismatched types; expected {}, found SQL "
      "type {}",
      name, expected, kTypes[static_cast<int>(found)]);
}

// An empty optional becomes JSON null, so the key stays in the object.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

namespace {

// The type is asked before the value because SQLite's own readers convert silently: text "12"
// would read as 12. Here only INTEGER passes, NULL gives 0, and a REAL is refused even when it is
// whole.
SqlResult<std::int64_t> int_at(const Statement& row, int index, std::string_view name) {
  ColumnType type = row.column_type(index);
  if (type == ColumnType::Null) return 0;
  if (type != ColumnType::Integer) return std::unexpected(decode_error(name, "INTEGER", type));
  return row.column_int(index);
}

// Keeps NULL and an empty text apart: NULL gives an empty optional, "" an optional holding "".
SqlResult<std::optional<std::string>> optional_text_at(const Statement& row, int index,
                                                       std::string_view name) {
  ColumnType type = row.column_type(index);
  if (type == ColumnType::Null) return std::optional<std::string>();
  if (type != ColumnType::Text) return std::unexpected(decode_error(name, "TEXT", type));
  return std::optional<std::string>(row.column_text(index));
}

// Builds on optional_text_at and then folds NULL into "", so a caller can't tell the two apart.
SqlResult<std::string> text_at(const Statement& row, int index, std::string_view name) {
  auto text = optional_text_at(row, index, name);
  if (!text) return std::unexpected(text.error());
  return text->value_or(std::string());
}

}  // namespace

SqlResult<std::int64_t> read_int(const Statement& row, std::string_view name) {
  auto index = column(row, name);
  if (!index) return std::unexpected(index.error());
  return int_at(row, *index, name);
}

SqlResult<std::optional<std::string>> read_optional_text(const Statement& row,
                                                         std::string_view name) {
  auto index = column(row, name);
  if (!index) return std::unexpected(index.error());
  return optional_text_at(row, *index, name);
}

SqlResult<std::string> read_text(const Statement& row, std::string_view name) {
  auto index = column(row, name);
  if (!index) return std::unexpected(index.error());
  return text_at(row, *index, name);
}

// The indexes hold only for statements with the same result columns in the same order. The first
// name not found ends the search with an error, so a caller never gets a half-filled set.
SqlResult<FileRowColumns> file_row_columns(const Statement& row) {
  FileRowColumns columns;
  // Each pair holds a pointer to the field, so writing through the copied pair still fills
  // columns.
  for (auto [field, name] :
       {std::pair{&columns.id, "id"}, std::pair{&columns.path, "path"},
        std::pair{&columns.name, "name"}, std::pair{&columns.hash, "hash"},
        std::pair{&columns.size, "size"}, std::pair{&columns.last_modified, "last_modified"},
        std::pair{&columns.created_at, "created_at"},
        std::pair{&columns.is_directory, "is_directory"}}) {
    auto index = column(row, name);
    if (!index) return std::unexpected(index.error());
    *field = *index;
  }
  return columns;
}

// Fills only what the files row stores; is_hidden, projects, tags and the positions keep their
// defaults for the caller to set. The first column that fails to decode gives the error, and the
// partly filled record is dropped.
SqlResult<FileRecord> read_file_row(const Statement& row, const FileRowColumns& columns) {
  FileRecord record;
  auto id = int_at(row, columns.id, "id");
  if (!id) return std::unexpected(id.error());
  record.id = *id;
  auto path = text_at(row, columns.path, "path");
  if (!path) return std::unexpected(path.error());
  record.path = std::move(*path);
  auto name = text_at(row, columns.name, "name");
  if (!name) return std::unexpected(name.error());
  record.name = std::move(*name);
  auto hash = optional_text_at(row, columns.hash, "hash");
  if (!hash) return std::unexpected(hash.error());
  // The hash stays optional, unlike path and name, so a file without one is told from a file with
  // an empty one.
  record.hash = std::move(*hash);
  for (auto [field, index, column_name] :
       {std::tuple{&record.size, columns.size, "size"},
        std::tuple{&record.last_modified, columns.last_modified, "last_modified"},
        std::tuple{&record.created_at, columns.created_at, "created_at"}}) {
    auto value = int_at(row, index, column_name);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  auto is_directory = int_at(row, columns.is_directory, "is_directory");
  if (!is_directory) return std::unexpected(is_directory.error());
  // Every value but 0 means a folder. NULL, which the column allows, reads as 0 and so as a file.
  record.is_directory = *is_directory != 0;
  return record;
}

// Looks up all eight names for each call; in a loop over rows, resolve the columns once and use
// the other overload.
SqlResult<FileRecord> read_file_row(const Statement& row) {
  auto columns = file_row_columns(row);
  if (!columns) return std::unexpected(columns.error());
  return read_file_row(row, *columns);
}

// ordered_json keeps keys in the order they are first assigned, so the order of these statements
// is the order in the output.
nlohmann::ordered_json to_json(const Project& project) {
  nlohmann::ordered_json out;
  out["id"] = project.id;
  out["name"] = project.name;
  out["description"] = optional_json(project.description);
  out["color"] = optional_json(project.color);
  return out;
}

nlohmann::ordered_json to_json(const Tag& tag) {
  nlohmann::ordered_json out;
  out["id"] = tag.id;
  out["name"] = tag.name;
  out["color"] = optional_json(tag.color);
  return out;
}

nlohmann::ordered_json to_json(const std::vector<Tag>& tags) {
  // Starts as an array, because a default-constructed value would make an empty list come out as
  // null instead of [].
  auto out = nlohmann::ordered_json::array();
  for (const Tag& tag : tags) out.push_back(to_json(tag));
  return out;
}

nlohmann::ordered_json to_json(const FileRecord& record) {
  nlohmann::ordered_json out;
  out["id"] = record.id;
  out["path"] = record.path;
  out["name"] = record.name;
  out["hash"] = optional_json(record.hash);
  out["size"] = record.size;
  out["last_modified"] = record.last_modified;
  out["created_at"] = record.created_at;
  out["is_directory"] = record.is_directory;
  out["is_hidden"] = record.is_hidden;
  auto projects = nlohmann::ordered_json::array();
  for (const Project& project : record.projects) projects.push_back(to_json(project));
  // Always assigned, so a record in no project carries "projects": [].
  out["projects"] = std::move(projects);
  out["tags"] = to_json(record.tags);
  out["pos_x"] = optional_json(record.pos_x);
  out["pos_y"] = optional_json(record.pos_y);
  return out;
}

nlohmann::ordered_json to_json(const std::vector<FileRecord>& records) {
  auto out = nlohmann::ordered_json::array();
  for (const FileRecord& record : records) out.push_back(to_json(record));
  return out;
}

// Invalid UTF-8 in a stored path must not throw out of the writer: replace it.
std::string serialize_file_records(const std::vector<FileRecord>& records) {
  return to_json(records).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Names, descriptions and colors are stored text as well, so they get the same replacement of
// invalid bytes as paths.
std::string serialize_project(const Project& project) {
  return to_json(project).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_tag_list(const std::vector<Tag>& tags) {
  return to_json(tags).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace diver::files
