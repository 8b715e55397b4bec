// Opening an indexed item by its row id, on a fresh index.
#include "files/commands/open_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/common/open_by_path.h"
#include "files/common/services.h"
#include "files/db/file_database.h"
#include "files/db/schema.h"
#include "files/path_safety.h"
#include "platform/fake/fake_opener.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using diver::testing::error_of;
using diver::testing::WorkDir;

// Gives each test a fresh index in its own temporary folder, apart from the folder with the files
// to open. The pool is declared after db_dir and so is released before that folder object is
// destroyed.
class OpenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_file_database(db_dir.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // pool.
    ASSERT_TRUE(opened) << opened.error();
    pool = *opened;
  }

  // Writes the row without looking at the disk, so a test can index a path that does not exist.
  // The id is read back by path and stays -1 if no row is found.
  std::int64_t index_row(const std::string& path) {
    auto done =
        pool->execute("INSERT INTO files (path, name, size, last_modified) VALUES (?, ?, 0, 0)",
                      {path, fs::path(path).filename().string()});
    EXPECT_TRUE(done) << done.error();
    std::int64_t id = -1;
    auto read = pool->query("SELECT id FROM files WHERE path = ?", {path},
                            [&](db::Statement& row) -> db::SqlResult<void> {
                              id = row.column_int(0);
                              return {};
                            });
    EXPECT_TRUE(read) << read.error();
    return id;
  }

  diver::testing::TempDir db_dir;
  std::shared_ptr<db::ConnectionPool> pool;
  WorkDir dir;
  platform::FakeOpener opener;
};

// The stored path is opened as it stands: no path, protected-location or link checks.
TEST_F(OpenFile, OpensTheStoredPathWhenItStillExists) {
  diver::testing::write_file(dir / "bericht.pdf", "%PDF-1.4\n");
  diver::testing::write_file(dir / "run.sh", "#!/bin/sh\n");
  const auto kept = index_row(dir.text("bericht.pdf"));
  // No file of this name is written, so the row points at nothing.
  const auto deleted = index_row(dir.text("weg.pdf"));
  const auto script = index_row(dir.text("run.sh"));
  const auto system = index_row("/usr/bin/env");

  EXPECT_EQ(error_of(open_file(opener, *pool, kept)), "ok");
  // Two different failures: here no row has the id, whereas below the row exists but its file is
  // gone, and that message names the path.
  EXPECT_EQ(error_of(open_file(opener, *pool, kept + 1000)), kFileNotFound);
  EXPECT_EQ(error_of(open_file(opener, *pool, deleted)),
            "Path does not exist: " + dir.text("weg.pdf"));
  EXPECT_EQ(error_of(open_file(opener, *pool, script)), "ok");
  EXPECT_EQ(error_of(open_file(opener, *pool, system)), "ok");
  // Five calls, three addresses: neither failure reached the opener.
  EXPECT_EQ(opener.opened(),
            (std::vector<std::string>{"file://" + dir.text("bericht.pdf"),
                                      "file://" + dir.text("run.sh"), "file:///usr/bin/env"}));

  opener.set_failure("no application is registered");
  EXPECT_EQ(error_of(open_file(opener, *pool, kept)),
            "Could not open " + dir.text("bericht.pdf") + ": no application is registered");
}

TEST_F(OpenFile, RunsThroughTheChannel) {
  diver::testing::write_file(dir / "bericht.pdf", "%PDF-1.4\n");
  const auto id = index_row(dir.text("bericht.pdf"));
  diver::testing::FakeApp fake;
  auto services = std::make_shared<FilesServices>();
  // Shared ownership lets the services hold the opener while the test keeps a handle to read its
  // record; the fixture's own opener is a plain member and is not used here.
  auto recording = std::make_shared<platform::FakeOpener>();
  services->opener = recording;
  // The command needs both the opener and the database, so both are handed to the app before the
  // first call.
  fake.app().manage(services);
  fake.app().manage(std::make_shared<FileDatabase>(FileDatabase{pool}));
  fake.open("files", "app://localhost/files.html");
  auto reply = fake.call("files", "plugin:files|open_file", nlohmann::json{{"id", id}}.dump());
  ASSERT_TRUE(reply) << reply.error();
  // Success carries no value, which arrives as the JSON text null.
  EXPECT_EQ(*reply, "null");
  // Only one row was inserted, so the next id is certain to be unknown. The error text crosses the
  // channel unchanged.
  auto missing =
      fake.call("files", "plugin:files|open_file", nlohmann::json{{"id", id + 1}}.dump());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kFileNotFound);
  // Still a single address after two calls, so the unknown id opened nothing.
  EXPECT_EQ(recording->opened(), std::vector<std::string>{"file://" + dir.text("bericht.pdf")});
}

}  // namespace
}  // namespace diver::files
