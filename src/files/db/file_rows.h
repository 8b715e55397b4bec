// Many new `files` rows written by one statement. The rows are held in memory and read by the
// statement through a table-valued function of every connection (`file_rows`), so a bulk of
// rows costs one INSERT ... SELECT instead of a statement per row: no binding, stepping and
// resetting per row, and the table's cursors are opened once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "files/db/sqlite_connection.h"

struct sqlite3;

namespace diver::files::db {

// The stored columns of a new row; the texts must outlive the insert.
struct FileRowValues {
  std::int64_t id = 0;
  std::string_view path;
  std::string_view name;
  std::int64_t size = 0;
  std::int64_t last_modified = 0;
  bool is_directory = false;
  std::int64_t added_at = 0;
};

// Inserts `rows`, in their order, with the ids they carry. Like a statement per row, the first
// row that breaks a constraint fails the insert; unlike it, that insert then leaves none of its
// rows behind.
[[nodiscard]] SqlResult<void> insert_file_rows(Connection& connection,
                                               std::span<const FileRowValues> rows);

// Makes `file_rows` known to a new connection.
[[nodiscard]] int register_file_rows(sqlite3* handle);

}  // namespace diver::files::db
