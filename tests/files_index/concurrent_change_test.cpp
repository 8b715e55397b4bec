// The index while the user keeps working: renames that land in the middle of a scan, roots
// added while the restore runs, watches refused by the system's limit, moves that cannot be
// written whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "files/commands/scans.h"
#include "files/index/indexer_status.h"
#include "files/index/root_scan.h"
#include "files/journal/restore_index_roots.h"
#include "files/watcher/directory_watcher.h"
#include "files/watcher/file_watcher.h"
#include "index_app_fixture.h"
#include "support/fake_app.h"

namespace diver::files::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  diver::testing::write_file(path, content);
}

class ConcurrentChange : public IndexAppFixture {
 protected:
  void SetUp() override {
    IndexAppFixture::SetUp();
    manage_index();
  }
  std::shared_ptr<FileWatcher> watcher_state() { return shell().state<FileWatcher>(); }

  std::int64_t id_of(const fs::path& path) {
    return number("SELECT coalesce((SELECT id FROM files WHERE path = '" + path.string() +
                  "'), 0)");
  }
  std::int64_t rows_below(const fs::path& root) {
    const std::string below = root.string() + "/";
    return number(
        fmt::format("SELECT COUNT(*) FROM files WHERE path = '{}' OR "
                    "substr(path, 1, {}) = '{}'",
                    root.string(), below.size(), below));
  }
  std::int64_t links_of(std::int64_t id) {
    return number(
        fmt::format("SELECT (SELECT COUNT(*) FROM file_tags WHERE file_id = {}) + "
                    "(SELECT COUNT(*) FROM file_projects WHERE file_id = {})",
                    id, id));
  }
  void tag(std::int64_t id) {
    exec(
        fmt::format("INSERT INTO file_tags VALUES ({}, 1); INSERT INTO file_projects "
                    "(file_id, project_id) VALUES ({}, 1)",
                    id, id));
  }
};

// Six folders of four files each below `root`.
void make_tree(const fs::path& root) {
  for (int f = 0; f < 6; ++f)
    for (int k = 0; k < 4; ++k)
      write_file(root / fmt::format("f{}", f) / fmt::format("file{}.txt", k), "text");
}

TEST_F(ConcurrentChange, ATaggedItemRenamedWhileItsRootIsScannedKeepsItsIdTagsAndProjects) {
  struct Move {
    const char* what;
    std::string from;
    std::string to;
    // Tagged besides `from` itself (a folder's file that moves with it).
    std::string inside;
  };
  const std::vector<Move> moves = {
      {"a file renamed in its folder", "f2/file1.txt", "f2/renamed.txt", ""},
      {"a file moved to a later folder", "f1/file1.txt", "f4/moved.txt", ""},
      {"a file moved to an earlier folder", "f4/file2.txt", "f0/moved.txt", ""},
      {"a folder renamed", "f3", "f3-renamed", "file0.txt"},
  };
  // The rename lands while the walk lists each of these folders in turn.
  const std::vector<std::string> moments = {"", "f0", "f1", "f2", "f3", "f4", "f5"};
  exec("INSERT INTO tags (name) VALUES ('t'); INSERT INTO projects (name) VALUES ('p');");
  FaultyFileSystem faulty;
  std::mutex hook_mutex;
  std::string trigger;  // the folder whose listing moves the item; empty when done
  std::function<void()> rename_now;
  faulty.on_list = [&](const std::string& path) {
    std::lock_guard lock(hook_mutex);
    if (trigger.empty() || path != trigger) return;
    trigger.clear();
    rename_now();
  };
  int run = 0;
  for (const Move& move : moves) {
    for (const std::string& moment : moments) {
      SCOPED_TRACE(fmt::format("{}, while the walk lists '{}'", move.what, moment));
      const fs::path root = tree / fmt::format("run{}", run++);
      make_tree(root);
      ASSERT_TRUE(index::sync_index_root(*pool, root.string()));
      const std::int64_t rows = rows_below(root);
      const std::int64_t id = id_of(root / move.from);
      const std::int64_t inside_id =
          move.inside.empty() ? 0 : id_of(root / move.from / move.inside);
      ASSERT_GT(id, 0);
      tag(id);
      if (inside_id) tag(inside_id);
      auto watched = watcher::watch_index_root(*watcher_state(), root.string(), shell());
      ASSERT_TRUE(watched) << watched.error();

      bool renamed = false;
      {
        std::lock_guard lock(hook_mutex);
        trigger = moment.empty() ? root.string() : (root / moment).string();
        rename_now = [&] {
          renamed = ::rename((root / move.from).c_str(), (root / move.to).c_str()) == 0;
        };
      }
      auto done = watcher::watch_then_scan_index_root(shell(), *pool, root.string());
      ASSERT_TRUE(done.scanned) << done.scanned.error();
      ASSERT_TRUE(renamed);
      // Every event queued before the marker's has been written once the marker has its row.
      write_file(root / "marker.txt", "m");
      ASSERT_TRUE(until([&] { return id_of(root / "marker.txt") > 0; }));

      EXPECT_EQ(id_of(root / move.to), id);
      EXPECT_EQ(id_of(root / move.from), 0);
      EXPECT_EQ(links_of(id), 2);
      if (inside_id) {
        EXPECT_EQ(id_of(root / move.to / move.inside), inside_id);
        EXPECT_EQ(links_of(inside_id), 2);
      }
      EXPECT_EQ(rows_below(root), rows + 1);  // no row left behind, none doubled
    }
  }
  app.reset();  // no watcher thread may still use the faulty file system
}

TEST_F(ConcurrentChange, AFolderScannedWhileTheRestoreRunsKeepsItsRows) {
  for (const char* name : {"a", "b"}) {
    make_tree(tree / name);
    exec(
        fmt::format("INSERT INTO index_roots (path, preferred_backend) VALUES ('{}', "
                    "'read_directory_changes')",
                    (tree / name).string()));
  }
  const fs::path added = tree / "added";
  make_tree(added);
  FaultyFileSystem faulty;
  std::optional<std::expected<std::string, std::string>> scanned;
  // The file manager scans a folder after the restore took its roots, before it reaches "b".
  faulty.on_metadata = [&](const std::string& path) {
    if (path != (tree / "b").string() || scanned) return;
    scanned = std::unexpected(std::string("running"));
    scanned = scan_directory(shell(), *pool, added.string());
  };
  journal::restore_index_roots(shell());
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  ASSERT_TRUE(scanned && *scanned) << (scanned ? scanned->error() : "not scanned");
  EXPECT_EQ(rows_below(added), 1 + 6 + 24);
  EXPECT_EQ(rows_below(tree / "a"), 1 + 6 + 24);
  app.reset();  // no watcher thread may still use the faulty file system
}

TEST_F(ConcurrentChange, FoldersLeftUnwatchedByTheWatchLimitShowInTheIndexerStatus) {
  struct Limit {
    Limit() { watcher::DirectoryWatcher::set_watch_limit_for_testing(3); }
    ~Limit() { watcher::DirectoryWatcher::set_watch_limit_for_testing(std::nullopt); }
  } limit;
  make_tree(tree);
  auto scanned = scan_directory(shell(), *pool, tree.string());
  ASSERT_TRUE(scanned) << scanned.error();
  auto status = index::get_indexer_status(*pool);
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->roots.size(), 1u);
  ASSERT_TRUE(status->roots[0].last_error);
  EXPECT_NE(status->roots[0].last_error->find("inotify watch limit reached"), std::string::npos)
      << *status->roots[0].last_error;
  // Every row is there all the same: the root was rescanned.
  EXPECT_EQ(rows_below(tree), 1 + 6 + 24);
}

TEST_F(ConcurrentChange, AMoveThatCannotBeWrittenWholeStillWritesTheNewPath) {
  write_file(tree / "new/x.txt", "x");
  for (const char* path : {"old", "old/x.txt", "new/x.txt"})
    exec(
        fmt::format("INSERT INTO files (path, name, size, last_modified, is_directory, "
                    "added_at) VALUES ('{}', 'n', 0, 0, 0, 0)",
                    (tree / path).string()));
  // "old/x.txt" cannot take the path that "new/x.txt" holds: the move fails.
  auto outcome = watcher::apply_watch_events(
      *pool, {{watcher::WatchEvent::Kind::Rename, {at("old"), at("new")}, {}}});
  EXPECT_TRUE(outcome.wrote);
  EXPECT_GT(id_of(tree / "new"), 0);
  EXPECT_EQ(number("SELECT is_directory FROM files WHERE path = '" + at("new") + "'"), 1);
}

TEST_F(ConcurrentChange, AFolderSwappedForALinkIsNotFollowedOutOfTheRoot) {
  write_file(tree / "docs/a.txt", "a");
  const fs::path outside = temp.path() / "outside";
  write_file(outside / "secret.txt", "s");
  FaultyFileSystem faulty;
  std::atomic<bool> swapped{false};
  // Between the look at "docs" (a folder, listed with its parent) and its own listing.
  faulty.on_list = [&](const std::string& path) {
    if (path != at("docs") || swapped.exchange(true)) return;
    fs::rename(tree / "docs", temp.path() / "docs-away");
    fs::create_directory_symlink(outside, tree / "docs");
  };
  auto scanned = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_TRUE(swapped);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'secret.txt'"), 0);
}

}  // namespace
}  // namespace diver::files::testing
