#include "files/db/file_rows.h"

#include <gtest/gtest.h>

#include "files/db/connection_pool.h"
#include "index_fixture.h"

namespace diver::files::testing {
namespace {

using FileRows = IndexFixture;

// Every stored column of every row, with the type it is stored with.
const char* const kRowsWithTypes =
    "SELECT id || '|' || path || '|' || typeof(path) || '|' || name || '|' || size || '|' || "
    "typeof(size) || '|' || last_modified || '|' || is_directory || '|' || typeof(is_directory) "
    "|| '|' || added_at || '|' || quote(hash) || '|' || quote(source_key) FROM files ORDER BY id";

// The rows are stored as a statement per row stores them: the same ids, values and types, and
// the full-text triggers see each of them.
TEST_F(FileRows, GivesTheRowsOfAnInsertPerRow) {
  const std::vector<db::FileRowValues> rows = {
      {7, "/r/a.txt", "a.txt", 12, 1700000000, false, 1600000000},
      {8, "/r/Ä ö", "Ä ö", 0, 0, true, 0},
      {12, "/r/b", "b", -1, -5, false, 1},
  };
  {
    auto transaction = db::Transaction::begin(*pool);
    ASSERT_TRUE(transaction) << transaction.error();
    auto inserted = db::insert_file_rows(transaction->connection(), rows);
    ASSERT_TRUE(inserted) << inserted.error();
    ASSERT_TRUE(transaction->commit());
  }
  const auto together = strings(kRowsWithTypes);

  auto opened = db::open_file_database(temp.path() / "per-row");
  ASSERT_TRUE(opened) << opened.error();
  for (const auto& row : rows)
    ASSERT_TRUE((*opened)->execute(
        "INSERT INTO files (id, path, name, size, last_modified, is_directory, added_at) VALUES "
        "(?, ?, ?, ?, ?, ?, ?)",
        {row.id, std::string(row.path), std::string(row.name), row.size, row.last_modified,
         std::int64_t{row.is_directory ? 1 : 0}, row.added_at}));
  std::vector<std::string> per_row;
  ASSERT_TRUE((*opened)->query(kRowsWithTypes, {}, [&](db::Statement& row) -> db::SqlResult<void> {
    per_row.push_back(row.column_text(0));
    return {};
  }));
  EXPECT_EQ(together, per_row);
  EXPECT_EQ(number("SELECT count(*) FROM file_search WHERE file_search MATCH '\"ä ö\"'"), 1);
}

// A row that breaks a constraint fails the insert, and none of its rows stay; nothing else in
// the transaction is undone.
TEST_F(FileRows, ARowThatFailsLeavesNoneOfTheInsert) {
  exec("INSERT INTO files (path, name, size, last_modified) VALUES ('/r/taken', 'taken', 0, 0)");
  const std::vector<db::FileRowValues> rows = {
      {100, "/r/one", "one", 0, 0, false, 0},
      {101, "/r/taken", "taken", 0, 0, false, 0},
      {102, "/r/three", "three", 0, 0, false, 0},
  };
  auto transaction = db::Transaction::begin(*pool);
  ASSERT_TRUE(transaction) << transaction.error();
  db::Connection& connection = transaction->connection();
  ASSERT_TRUE(connection.execute(
      "INSERT INTO files (path, name, size, last_modified) VALUES ('/r/before', 'before', 0, 0)"));
  auto inserted = db::insert_file_rows(connection, rows);
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().find("UNIQUE constraint failed: files.path"), std::string::npos)
      << inserted.error();
  ASSERT_TRUE(transaction->commit());
  EXPECT_EQ(strings("SELECT path FROM files ORDER BY id"),
            (std::vector<std::string>{"/r/taken", "/r/before"}));
}

// Rows reach the function only from the program: SQL text cannot name them, and a statement
// without them is refused.
TEST_F(FileRows, RowsComeOnlyFromTheProgram) {
  EXPECT_EQ(number("SELECT count(*) FROM file_rows('/r/a')"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM file_rows(NULL)"), 0);
  EXPECT_FALSE(pool->execute_batch("SELECT * FROM file_rows"));
  // Nor does a view or a trigger stored in the file reach them.
  (void)pool->execute_batch("CREATE VIEW rows_view AS SELECT * FROM file_rows(NULL)");
  EXPECT_FALSE(pool->execute_batch("SELECT * FROM rows_view"));
}

}  // namespace
}  // namespace diver::files::testing
