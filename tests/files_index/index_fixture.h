// A fresh files.sqlite in a temporary folder, and small helpers to read it back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/db/schema.h"
#include "support/temp_dir.h"

namespace diver::files::testing {

// SetUp opens a new database below `temp` and creates the empty folder `tree` beside it, so the
// database's own files stay out of the folder a test scans. A fixture that overrides SetUp must
// call this one first, since the helpers use `pool` and `tree`. A failed read is recorded and the
// test goes on.
class IndexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_file_database(temp.path() / "data");
    ASSERT_TRUE(opened) << opened.error();
    pool = *opened;
    tree = temp.path() / "tree";
    std::filesystem::create_directories(tree);
  }

  std::vector<std::string> strings(const std::string& sql) {
    std::vector<std::string> out;
    auto done = pool->query(sql, {}, [&](db::Statement& row) -> db::SqlResult<void> {
      out.push_back(row.column_text(0));
      return {};
    });
    EXPECT_TRUE(done) << done.error();
    return out;
  }

  // The callback runs for each row, so the last row's first column is returned; -1 stays when no
  // row comes.
  std::int64_t number(const std::string& sql) {
    std::int64_t value = -1;
    auto done = pool->query(sql, {}, [&](db::Statement& row) -> db::SqlResult<void> {
      value = row.column_int(0);
      return {};
    });
    EXPECT_TRUE(done) << done.error();
    return value;
  }

  void exec(const std::string& sql) {
    auto done = pool->execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
  }

  std::string at(const std::string& relative) const { return (tree / relative).string(); }

  diver::testing::TempDir temp;
  std::shared_ptr<db::ConnectionPool> pool;
  std::filesystem::path tree;
};

}  // namespace diver::files::testing
