// The record in which the file index hands a file or folder to the file-manager page, its
// companions `Project` and `Tag`, the reader of a `files` row and their compact JSON form
// (snake_case keys in fixed order, absent values as null with the key present).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/sqlite_connection.h"

namespace diver::files {

struct Project {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  bool operator==(const Project&) const = default;
};

struct Tag {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const Tag&) const = default;
};

struct FileRecord {
  std::int64_t id = 0;  // 0: no `files` row yet
  std::string path;
  std::string name;
  std::optional<std::string> hash;
  std::int64_t size = 0;
  std::int64_t last_modified = 0;
  std::int64_t created_at = 0;
  bool is_directory = false;
  bool is_hidden = false;
  std::vector<Project> projects;
  std::vector<Tag> tags;
  std::optional<std::int32_t> pos_x;
  std::optional<std::int32_t> pos_y;
  bool operator==(const FileRecord&) const = default;
};

// The stored part of a record from a result row, columns read by name; a missing column or a
// stored value of another type is an error.
[[nodiscard]] db::SqlResult<FileRecord> read_file_row(const db::Statement& row);

// Where a statement's row holds the columns `read_file_row` reads: found once for a statement
// that reads many rows.
struct FileRowColumns {
  int id = 0, path = 0, name = 0, hash = 0, size = 0, last_modified = 0, created_at = 0,
      is_directory = 0;
};
[[nodiscard]] db::SqlResult<FileRowColumns> file_row_columns(const db::Statement& row);
[[nodiscard]] db::SqlResult<FileRecord> read_file_row(const db::Statement& row,
                                                      const FileRowColumns& columns);

// One column of a result row by name, with the decoding texts of the SQL layer: an integer
// (NULL reads as 0), a text or NULL, a text (NULL reads as "").
[[nodiscard]] db::SqlResult<std::int64_t> read_int(const db::Statement& row, std::string_view name);
[[nodiscard]] db::SqlResult<std::optional<std::string>> read_optional_text(const db::Statement& row,
                                                                           std::string_view name);
[[nodiscard]] db::SqlResult<std::string> read_text(const db::Statement& row, std::string_view name);

nlohmann::ordered_json to_json(const Project& project);
nlohmann::ordered_json to_json(const Tag& tag);
nlohmann::ordered_json to_json(const FileRecord& record);
nlohmann::ordered_json to_json(const std::vector<FileRecord>& records);
nlohmann::ordered_json to_json(const std::vector<Tag>& tags);

// The compact texts the commands answer with.
std::string serialize_file_records(const std::vector<FileRecord>& records);
std::string serialize_project(const Project& project);
std::string serialize_tag_list(const std::vector<Tag>& tags);

}  // namespace diver::files
