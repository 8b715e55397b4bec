/*
 * Checks what opening the file index database yields: the layout of a new database, the upgrade of
 * an older one, a readable error when opening fails, and how the pool shares out its connections.
 * The schema cases on the fixture read the catalogue and the full text table through short SQL
 * helpers. The others open a database in their own temporary folder, and the migration case first
 * builds an old one by hand.
 */
#include "files/db/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "files/journal/journal_registration.h"
#include "files/search/file_search_schema.h"
#include "index_fixture.h"

namespace diver::files::testing {
namespace {

using Schema = IndexFixture;

TEST_F(Schema, FreshDatabaseHasTheExactColumnsAndBothMigrationMarkers) {
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "data" / "files.sqlite"));
  EXPECT_EQ(
      strings("SELECT name FROM pragma_table_info('files')"),
      (std::vector<std::string>{"id", "path", "name", "hash", "size", "last_modified", "created_at",
                                "is_directory", "source_key", "source_file_id", "added_at"}));
  EXPECT_EQ(strings("SELECT version FROM app_migrations ORDER BY version"),
            (std::vector<std::string>{"fts5_trigram_v1", "fts5_update_when_v1"}));
  // The prefix keeps out the indexes SQLite makes itself for UNIQUE and PRIMARY KEY, which are
  // named sqlite_autoindex_. Sorting by name makes the comparison independent of creation order.
  EXPECT_EQ(strings("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' "
                    "ORDER BY name"),
            (std::vector<std::string>{"idx_file_projects_project", "idx_file_tags_tag",
                                      "idx_files_added_at", "idx_files_last_modified",
                                      "idx_files_name_nocase", "idx_files_path", "idx_files_size",
                                      "idx_files_source_id", "idx_index_roots_source"}));
  // WAL mode is stored in the database file, but foreign key enforcement is a setting of each
  // connection, so the two are checked separately.
  EXPECT_EQ(strings("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(number("PRAGMA foreign_keys"), 1);
  // Pins the length of the statement text, so adding or dropping even one space fails here.
  EXPECT_EQ(journal::kUpsertIndexRoot.size(), 518u);
}

TEST_F(Schema, ReopeningChangesNothingAndTheFullTextTableFollowsWrites) {
  exec(
      "INSERT INTO files (path, name, size, last_modified) VALUES ('/a/Report.txt', "
      "'Report.txt', 1, 1)");
  // Let go of the fixture's pool before opening the same folder again, then put the new pool in
  // its place for the checks that follow.
  pool.reset();
  auto again = db::open_file_database(temp.path() / "data");
  ASSERT_TRUE(again) << again.error();
  pool = *again;
  EXPECT_EQ(number("SELECT COUNT(*) FROM app_migrations"), 2);
  // The inner double quotes make the term an FTS5 phrase. Trigram matching finds substrings and
  // ignores case here, so "report" finds Report.txt, and a row matching in both name and path
  // still counts once.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_search WHERE file_search MATCH '\"report\"'"), 1);
  // This update leaves name and path alone. The rename after it must still drop the old text from
  // the index and add the new.
  exec("UPDATE files SET size = 2");
  exec("UPDATE files SET name = 'Summary.txt', path = '/a/Summary.txt'");
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_search WHERE file_search MATCH '\"report\"'"), 0);
  // Trigram terms need at least three characters; "summ" is looked up as "sum" and "umm", both
  // found in Summary.txt.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_search WHERE file_search MATCH '\"summ\"'"), 1);
  exec("DELETE FROM files");
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_search WHERE file_search MATCH '\"summ\"'"), 0);
}

TEST(SchemaMigration, OlderShapeGainsColumnsIndexAndTheNewUpdateTrigger) {
  diver::testing::TempDir temp;
  auto folder = temp.path() / "data";
  // SQLite creates a missing database file but not its parent folder.
  std::filesystem::create_directories(folder);
  {
    // The first released shape: the base tables only, an update trigger without WHEN, rows in.
    auto old = db::Connection::open(folder / "files.sqlite", db::Connection::OpenMode::Create);
    ASSERT_TRUE(old);
    std::string base(db::kBaseBatch);
    // The row goes in before the search table exists, and an FTS5 table with external content does
    // not index existing rows by itself. Budget.ods therefore stays unfindable until a rebuild.
    // The trigger body does nothing, which makes its replacement easy to tell.
    ASSERT_TRUE((*old)->execute_batch(
        "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
        "name TEXT NOT NULL, hash TEXT, size INTEGER NOT NULL, last_modified INTEGER NOT NULL, "
        "created_at INTEGER NOT NULL DEFAULT (unixepoch()));"
        "CREATE TABLE file_projects (file_id INTEGER NOT NULL, project_id INTEGER NOT NULL, "
        "PRIMARY KEY (file_id, project_id));"
        "INSERT INTO files (path, name, size, last_modified) VALUES ('/d/Budget.ods', "
        "'Budget.ods', 5, 5);"
        "CREATE VIRTUAL TABLE file_search USING fts5(name, path, content='files', "
        "content_rowid='id', tokenize='trigram case_sensitive 0');"
        "CREATE TRIGGER files_search_after_update AFTER UPDATE ON files BEGIN SELECT 1; END;"));
  }
  auto opened = db::open_file_database(folder);
  ASSERT_TRUE(opened) << opened.error();
  auto& pool = **opened;
  std::vector<std::string> project_columns;
  // Stays empty if no such trigger exists, and then the search for the WHEN text below fails as
  // well.
  std::string trigger;
  std::int64_t found = 0;
  ASSERT_TRUE(pool.query("SELECT name FROM pragma_table_info('file_projects')", {},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           project_columns.push_back(row.column_text(0));
                           return {};
                         }));
  ASSERT_TRUE(pool.query("SELECT sql FROM sqlite_master WHERE name = 'files_search_after_update'",
                         {}, [&](db::Statement& row) -> db::SqlResult<void> {
                           trigger = row.column_text(0);
                           return {};
                         }));
  // The trigram rebuild made the old row findable.
  ASSERT_TRUE(pool.query("SELECT COUNT(*) FROM file_search WHERE file_search MATCH '\"budget\"'",
                         {}, [&](db::Statement& row) -> db::SqlResult<void> {
                           found = row.column_int(0);
                           return {};
                         }));
  // The added columns come last, after the two the old table had.
  EXPECT_EQ(project_columns, (std::vector<std::string>{"file_id", "project_id", "pos_x", "pos_y"}));
  // sqlite_master keeps the text a trigger was created with, so finding the condition shows that
  // the old trigger was replaced, not merely left in place.
  EXPECT_NE(trigger.find("WHEN old.name IS NOT new.name"), std::string::npos);
  EXPECT_EQ(found, 1);
}

TEST(SchemaOpen, AFileInPlaceOfTheFolderFailsWithTheSystemText) {
  diver::testing::TempDir temp;
  // A plain file takes the folder's name, so the database folder cannot be made there.
  diver::testing::write_file(temp.path() / "data", "not a folder");
  auto opened = db::open_file_database(temp.path() / "data");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

TEST(Pool, ASixthRequestTimesOutWithThePoolText) {
  diver::testing::TempDir temp;
  // A short timeout keeps the wait for the sixth connection brief.
  auto opened =
      db::open_file_database(temp.path(), {.acquire_timeout = std::chrono::milliseconds(50)});
  ASSERT_TRUE(opened);
  // Keeps the connections checked out; without it each would go back at the end of its loop pass
  // and the sixth request would succeed.
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    auto connection = (*opened)->acquire();
    ASSERT_TRUE(connection) << connection.error();
    held.push_back(std::move(*connection));
  }
  auto sixth = (*opened)->acquire();
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error(), "pool timed out while waiting for an open connection");
}

TEST(Pool, TryAcquireNeverWaitsAndLeavesTheLastConnectionsToTheQueue) {
  diver::testing::TempDir temp;
  auto opened = db::open_file_database(temp.path());
  ASSERT_TRUE(opened);
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 4; ++i) {
    auto connection = (*opened)->acquire();
    ASSERT_TRUE(connection) << connection.error();
    held.push_back(std::move(*connection));
  }
  // The result has two layers: the outer one reports an error, the inner one may be empty. With
  // four of five connections held, this call gets the last one, and the next succeeds with nothing
  // inside, where acquire would time out with an error.
  auto fifth = (*opened)->try_acquire();
  ASSERT_TRUE(fifth) << fifth.error();
  ASSERT_TRUE(*fifth);
  auto none = (*opened)->try_acquire();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // Given back, it goes to the next asker again.
  fifth->reset();
  auto again = (*opened)->try_acquire();
  ASSERT_TRUE(again && *again);
  // Four held plus the one taken again make five, so the returned connection was reused and no
  // sixth was opened.
  EXPECT_EQ((*opened)->open_connections(), 5u);
}

TEST(Pool, AWriterWaitsForAnotherWritersTransactionInsteadOfFailing) {
  diver::testing::TempDir temp;
  auto opened = db::open_file_database(temp.path());
  ASSERT_TRUE(opened);
  auto pool = *opened;
  auto transaction = db::Transaction::begin(*pool);
  ASSERT_TRUE(transaction);
  // The insert goes through the pool while the transaction keeps its own connection, so two
  // connections compete to write.
  std::thread writer([&] {
    auto written = pool->execute(
        "INSERT INTO files (path, name, size, last_modified) VALUES ('/w', 'w', 0, 0)");
    EXPECT_TRUE(written) << written.error();
  });
  // The writer is blocked on the lock held here; committing lets it through.
  ASSERT_TRUE(transaction->connection().execute(
      "INSERT INTO files (path, name, size, last_modified) VALUES ('/t', 't', 0, 0)"));
  // Commit must come before the join: joining first would wait for a writer that is itself waiting
  // for this transaction.
  ASSERT_TRUE(transaction->commit());
  writer.join();
  std::int64_t rows = 0;
  ASSERT_TRUE(
      pool->query("SELECT COUNT(*) FROM files", {}, [&](db::Statement& row) -> db::SqlResult<void> {
        rows = row.column_int(0);
        return {};
      }));
  // One row from the transaction, '/t', and one from the thread, '/w'; the join ensures the second
  // insert has finished before the count.
  EXPECT_EQ(rows, 2);
}

}  // namespace
}  // namespace diver::files::testing
