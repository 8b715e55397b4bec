#include <gtest/gtest.h>

#include "faulty_file_system.h"
#include "files/index/root_scan.h"
#include "index_fixture.h"

namespace diver::files::testing {
namespace {

using diver::testing::write_file;
namespace fs = std::filesystem;

class Scan : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    fs::create_directories(tree / "docs/sub");
    fs::create_directories(tree / "node_modules/pkg");
    fs::create_directories(tree / "Target");
    write_file(tree / "docs/a.txt", "aaa");
    write_file(tree / "docs/sub/b.txt", "bb");
    write_file(tree / "node_modules/pkg/index.js", "x");
    write_file(tree / "Target/out.o", "x");
    fs::create_symlink(tree / "docs", tree / "link-to-docs");
    fs::create_symlink(tree / "docs/a.txt", tree / "docs/link.txt");
  }

  std::vector<std::string> paths() { return strings("SELECT path FROM files ORDER BY path"); }
};

TEST_F(Scan, WritesEveryEntryButLinksAndExcludedTrees) {
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (index::ScanCounts{5, 0}));
  EXPECT_EQ(paths(), (std::vector<std::string>{tree.string(), at("docs"), at("docs/a.txt"),
                                               at("docs/sub"), at("docs/sub/b.txt")}));
  EXPECT_EQ(number("SELECT size FROM files WHERE name = 'a.txt'"), 3);
  EXPECT_EQ(number("SELECT is_directory FROM files WHERE name = 'sub'"), 1);
  EXPECT_GT(number("SELECT added_at FROM files WHERE name = 'a.txt'"), 0);
  // A second scan of the unchanged tree changes nothing.
  EXPECT_EQ(*index::sync_index_root(*pool, tree.string() + "/"), (index::ScanCounts{5, 0}));
}

TEST_F(Scan, RescanRemovesStaleRowsWithTheirLinks) {
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  exec("INSERT INTO tags (name) VALUES ('red'); INSERT INTO projects (name) VALUES ('p');");
  exec(
      "INSERT INTO file_tags SELECT id, 1 FROM files WHERE name IN ('b.txt', 'a.txt');"
      "INSERT INTO file_projects (file_id, project_id) SELECT id, 1 FROM files WHERE name = "
      "'b.txt';");
  // Rows of an excluded path and of a neighbour folder with a common prefix.
  exec("INSERT INTO files (path, name, size, last_modified) VALUES ('" + at("node_modules/x") +
       "', 'x', 0, 0), ('" + tree.string() + "2/keep', 'keep', 0, 0)");
  fs::remove(tree / "docs/sub/b.txt");
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name IN ('b.txt', 'x')"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'keep'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);  // a.txt keeps its tag
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects"), 0);
}

TEST_F(Scan, AnUnreadableFolderKeepsEveryRowBelowTheRoot) {
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  fs::remove(tree / "docs/a.txt");
  FaultyFileSystem faulty;
  faulty.unreadable.insert(at("docs/sub"));
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 0u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name IN ('a.txt', 'b.txt', 'sub')"), 3);
}

TEST_F(Scan, ARowTheWatcherWroteDuringTheWalkIsNotStale) {
  FaultyFileSystem faulty;
  // While the walk lists docs/sub, a file appears in docs (already listed) and the watcher
  // writes its row.
  faulty.on_list = [&](const std::string& path) {
    if (path != at("docs/sub")) return;
    write_file(tree / "docs/late.txt", "late");
    ASSERT_TRUE(pool->execute(
        "INSERT INTO files (path, name, size, last_modified) VALUES (?, 'late.txt', 4, 0)",
        {at("docs/late.txt")}));
  };
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 0u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'late.txt'"), 1);
}

TEST_F(Scan, AMissingRootIsOneTraversalErrorAndRemovesNothing) {
  exec("INSERT INTO files (path, name, size, last_modified) VALUES ('" + at("gone/x") +
       "', 'x', 0, 0)");
  auto counts = index::sync_index_root(*pool, at("gone"));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (index::ScanCounts{0, 0}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(Scan, ThousandStaleRowsGoInChunks) {
  std::string values;
  for (int i = 0; i < 1000; ++i)
    values += (i ? "," : "") + std::string("('") + at("old" + std::to_string(i)) + "', 'o', 0, 0)";
  exec("INSERT INTO files (path, name, size, last_modified) VALUES " + values);
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 1000u);
}

}  // namespace
}  // namespace diver::files::testing
