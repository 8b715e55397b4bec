/*
 * Lets the insight tests run a command as a given window would and fill a small index for it to
 * read. The index is opened first, rows are added through its pool, and the test hands that pool
 * to the app before calling. A command's outcome is flattened to one text so that tests can
 * compare it directly. Database failures are recorded as non-fatal expectations.
 */
#include "insights_app.h"

#include <gtest/gtest.h>

#include "files/db/schema.h"
#include "files/mod.h"
#include "support/dispatch.h"

namespace diver::files::insights {

std::string call(testing::FakeApp& fake, const std::string& label, const std::string& command,
                 nlohmann::json args) {
  return testing::dispatched_text(
      testing::dispatch_and_wait(dispatch_files_command, fake.app().core(), label, command,
                                 std::move(args), std::chrono::seconds(60)),
      "resolved ", "");
}

std::shared_ptr<db::ConnectionPool> open_fixture_index(const testing::TempDir& dir) {
  auto pool = db::open_file_database(dir / "index");
  EXPECT_TRUE(pool) << pool.error();
  return pool ? *pool : nullptr;
}

std::int64_t add_file_row(db::ConnectionPool& pool, const std::string& path,
                          const std::string& name, std::int64_t size,
                          std::optional<std::int64_t> added_at, std::int64_t modified_at,
                          bool is_directory) {
  // The insert and the id query share one connection, because last_insert_rowid() answers for its
  // own connection.
  auto connection = pool.acquire();
  EXPECT_TRUE(connection);
  auto inserted =
      (*connection)
          ->execute(
              "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              {path, name, size, modified_at, std::int64_t{is_directory ? 1 : 0},
               added_at ? db::SqlValue(*added_at) : db::SqlValue(nullptr)});
  EXPECT_TRUE(inserted) << inserted.error();
  // Stays 0 when the id cannot be read.
  std::int64_t id = 0;
  auto read = (*connection)->prepare("SELECT last_insert_rowid()");
  if (read) {
    if ((*read)->step().value_or(false)) id = (*read)->column_int(0);
    (*read)->reset();
  }
  return id;
}

}  // namespace diver::files::insights
