// The live watcher against a real tree and a real index: saves that replace a file, folders
// that appear filled, races with the first scan, roots that are files or go away, entries that
// never get rows, the subtree statements' cost and writes that meet a busy database.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "faulty_file_system.h"
#include "files/commands/file_bytes.h"
#include "files/db/file_database.h"
#include "files/index/root_scan.h"
#include "files/journal/journal_registration.h"
#include "files/journal/restore_index_roots.h"
#include "files/watcher/file_watcher.h"
#include "files/watcher/index_writers.h"
#include "index_app_fixture.h"
#include "platform/fs.h"
#include "support/fake_app.h"

namespace diver::files::testing {
namespace {

namespace fs = std::filesystem;

// Writes `content` to `path`, making its folders first.
void write_file(const fs::path& path, const std::string& content) {
  // In a watched tree the folders and the file appear one after another, so the file may exist
  // before its new folder has a watch. The inner call is qualified because the plain name would
  // find this function again.
  fs::create_directories(path.parent_path());
  diver::testing::write_file(path, content);
}

// Disk changes reach the database on another thread, so a test waits with until() for the row it
// expects. To show that a row is absent it must first wait for something that happened later,
// which is what settle() is for.
class WatchedIndex : public IndexAppFixture {
 protected:
  void SetUp() override {
    IndexAppFixture::SetUp();
    manage_index();
  }
  std::shared_ptr<FileWatcher> watcher_state() { return shell().state<FileWatcher>(); }

  // The scan brings in what is already on disk, and the watch reports what changes afterwards. A
  // failed ASSERT in here leaves this helper but not the test that called it.
  void scan_and_watch(const fs::path& root) {
    ASSERT_TRUE(index::sync_index_root(*pool, root.string()));
    auto watched = watcher::watch_index_root(*watcher_state(), root.string(), shell());
    ASSERT_TRUE(watched) << watched.error();
  }

  // The path goes into the SQL text as it is, so test paths must hold no single quote.
  std::int64_t rows_at(const fs::path& path) {
    return number("SELECT COUNT(*) FROM files WHERE path = '" + path.string() + "'");
  }
  std::int64_t id_of(const fs::path& path) {
    return number("SELECT id FROM files WHERE path = '" + path.string() + "'");
  }

  // Writes a marker file and waits for its row: every event queued before it has been applied.
  void settle(const std::string& marker = "marker.txt") {
    // The marker must not have a row yet, or the wait ends at once and proves nothing; a second
    // call in one test needs another name.
    write_file(tree / marker, "m");
    ASSERT_TRUE(until([&] { return rows_at(tree / marker) == 1; }));
  }
};

TEST_F(WatchedIndex, ASaveThatRenamesOverTheFileKeepsItsRowIdTagsAndProjects) {
  struct Case {
    const char* saver;
    std::function<void(const fs::path& file, const std::string& content)> save;
  };
  const std::vector<Case> cases = {
      {"an editor's temporary file renamed over it",
       [](const fs::path& file, const std::string& content) {
         // The temporary file lies in the same folder as the target, so the watcher may see it
         // come and go, and the rename replaces the target in one step.
         const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".swp");
         write_file(temporary, content);
         ASSERT_EQ(::rename(temporary.c_str(), file.c_str()), 0);
       }},
      {"write_file_bytes",
       [](const fs::path& file, const std::string& content) {
         std::vector<std::uint8_t> bytes(content.begin(), content.end());
         auto written = write_file_bytes(platform::system_file_system(), file.string(), bytes);
         ASSERT_TRUE(written) << written.error();
       }},
  };
  fs::create_directories(tree / "docs");
  // These are the first rows of their tables, so both get id 1, which the links below use.
  exec("INSERT INTO tags (name) VALUES ('t'); INSERT INTO projects (name) VALUES ('p');");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].saver);
    const fs::path file = tree / "docs" / ("report" + std::to_string(i) + ".txt");
    write_file(file, "old");
    // The first round's file is found by the scan, the second round's file by the running watch,
    // so both ways of getting a row are followed by a save.
    if (i == 0) scan_and_watch(tree);
    ASSERT_TRUE(until([&] { return rows_at(file) == 1; }));
    const std::int64_t id = id_of(file);
    exec("INSERT INTO file_tags VALUES (" + std::to_string(id) +
         ", 1); INSERT INTO file_projects " + "(file_id, project_id) VALUES (" +
         std::to_string(id) + ", 1)");

    cases[i].save(file, "saved text");
    // The first round expects 3 rows and the second 4, so a row left behind for a temporary file
    // fails the count. "saved text" has 10 bytes against the 3 of "old", which shows that the save
    // was applied.
    const std::int64_t expected_rows = static_cast<std::int64_t>(i) + 3;  // root, docs, reports
    ASSERT_TRUE(until([&] {
      return number("SELECT size FROM files WHERE path = '" + file.string() + "'") == 10 &&
             number("SELECT COUNT(*) FROM files") == expected_rows;
    })) << number("SELECT COUNT(*) FROM files")
        << " rows";
    // A row deleted and inserted anew could have the right path and size as well. The id and the
    // two links show that it is still the same row.
    EXPECT_EQ(id_of(file), id);
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags WHERE file_id = " + std::to_string(id)), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects WHERE file_id = " + std::to_string(id)),
              1);
  }
}

TEST_F(WatchedIndex, TheFullTextTableFollowsTheWatchersWrites) {
  write_file(tree / "keep/alpha.txt", "a");
  write_file(tree / "keep/bravo.txt", "b");
  write_file(tree / "folder/charlie.txt", "c");
  scan_and_watch(tree);
  fs::rename(tree / "keep/bravo.txt", tree / "keep/renamedbravo.txt");
  fs::remove(tree / "keep/alpha.txt");
  fs::rename(tree / "folder", tree / "movedfolder");
  write_file(tree / "movedfolder/.charlie.swp", "saved");
  fs::rename(tree / "movedfolder/.charlie.swp", tree / "movedfolder/charlie.txt");
  write_file(tree / "fresh/delta.txt", "d");
  settle();

  // The join hides full-text entries that have no row in files, so leftovers of that kind would
  // not show in these lists. The integrity check at the end looks at the index itself.
  auto found = [&](const std::string& text) {
    return strings(
        "SELECT f.path FROM file_search s JOIN files f ON f.id = s.rowid WHERE "
        "file_search MATCH '\"" +
        text + "\"' ORDER BY f.path");
  };
  EXPECT_EQ(found("renamedbravo"), std::vector<std::string>{at("keep/renamedbravo.txt")});
  // The table matches inside words, so "bravo" still finds renamedbravo.txt, and it must find
  // nothing else.
  EXPECT_EQ(found("bravo"), std::vector<std::string>{at("keep/renamedbravo.txt")});
  EXPECT_TRUE(found("alpha").empty());
  EXPECT_EQ(found("charlie"), std::vector<std::string>{at("movedfolder/charlie.txt")});
  EXPECT_EQ(found("delta"), std::vector<std::string>{at("fresh/delta.txt")});
  EXPECT_TRUE(found("swp").empty());
  // The index holds exactly what the table's rows say.
  exec("INSERT INTO file_search(file_search, rank) VALUES ('integrity-check', 1)");
}

// The number of steps statements of this text took through a full scan of a table.
int full_scan_steps(db::ConnectionPool& pool, std::string_view text) {
  // SQLite keeps the counter with the prepared statement, so this sees just the statements still
  // alive on the connection it is given. It must be the connection the writers used, and text must
  // match the beginning of their SQL. The last argument 0 reads the counter without resetting it.
  auto connection = pool.acquire();
  EXPECT_TRUE(connection);
  int steps = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt((*connection)->handle(), nullptr); s;
       s = sqlite3_next_stmt((*connection)->handle(), s)) {
    if (std::string_view(sqlite3_sql(s)).starts_with(text))
      steps += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  }
  return steps;
}

// In byte order "." comes just before "/" and "0" just after it, so A.txt and A0 are the close
// neighbours of the paths below /data/A, and AB/y shares its first letter. None of them may move.
// Of 6000 + 5 rows the rename touches two, /data/A and /data/A/x, and the delete removes these
// two, which leaves 6003.
TEST_F(WatchedIndex, SubtreeStatementsReadOnlyTheRowsTheyTouch) {
  std::string values;
  for (int i = 0; i < 3000; ++i)
    values +=
        (i ? "," : "") + fmt::format("('/data/f{0}/x', 'x', 0, 0), ('/data/f{0}', 'f', 0, 0)", i);
  exec("INSERT INTO files (path, name, size, last_modified) VALUES " + values +
       ", ('/data/A', 'A', 0, 0), ('/data/A/x', 'x', 0, 0), ('/data/A0', 'A0', 0, 0), "
       "('/data/A.txt', 'A.txt', 0, 0), ('/data/AB/y', 'y', 0, 0)");
  ASSERT_EQ(pool->open_connections(), 1u);  // the writers and the check share one connection

  ASSERT_TRUE(watcher::rename_indexed_subtree(*pool, "/data/A", "/data/B"));
  EXPECT_EQ(
      strings("SELECT path FROM files WHERE path LIKE '/data/A%' OR path LIKE '/data/B%' "
              "ORDER BY path"),
      (std::vector<std::string>{"/data/A.txt", "/data/A0", "/data/AB/y", "/data/B", "/data/B/x"}));
  ASSERT_TRUE(watcher::delete_indexed_subtree(*pool, "/data/B"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE path LIKE '/data/B%'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 6003);

  EXPECT_EQ(full_scan_steps(*pool, "UPDATE files"), 0);
  EXPECT_EQ(full_scan_steps(*pool, "DELETE FROM files"), 0);
}

TEST_F(WatchedIndex, FoldersThatAppearFilledAreIndexedAndWatched) {
  FaultyFileSystem faulty;
  // Extract, then rename: the folder is renamed away while the watcher lists it.
  faulty.on_list = [&](const std::string& path) {
    // When extract.tmp is listed again its source is gone, and the rename then fails into the
    // ignored error code instead of throwing on the watcher's thread.
    std::error_code ignored;
    if (path == at("extract.tmp")) fs::rename(tree / "extract.tmp", tree / "extracted", ignored);
  };
  write_file(tree / "node_modules/pkg/index.js", "x");
  scan_and_watch(tree);

  // Made beside the tree and moved in, so it appears filled at once: made in place, the watcher
  // could list (and so rename) it between its folder and the folder inside.
  const fs::path staging = tree.parent_path() / "staging";
  fs::create_directories(staging / "extract.tmp/sub");
  write_file(staging / "extract.tmp/sub/a.txt", "a");
  fs::rename(staging / "extract.tmp", tree / "extract.tmp");
  fs::rename(tree / "node_modules", tree / "libraries");
  ASSERT_TRUE(until([&] {
    return rows_at(tree / "extracted/sub/a.txt") == 1 &&
           rows_at(tree / "libraries/pkg/index.js") == 1;
  }));
  // Both got their watches: later files arrive too.
  write_file(tree / "extracted/sub/later.txt", "l");
  // An inotify watch covers one folder and not the folders below it. These two files therefore
  // show that the inner folders sub and pkg are watched, not just the ones that were renamed.
  write_file(tree / "libraries/pkg/later.js", "l");
  ASSERT_TRUE(until([&] {
    return rows_at(tree / "extracted/sub/later.txt") == 1 &&
           rows_at(tree / "libraries/pkg/later.js") == 1;
  }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE path LIKE '%extract.tmp%'"), 0);
  app.reset();  // no watcher thread may still use the faulty file system
}

TEST_F(WatchedIndex, ChangesWhileTheFirstScanWalksAreNotMissed) {
  write_file(tree / "docs/d.txt", "d");
  write_file(tree / "gone-during-scan.txt", "g");
  // restore_index_roots is given no path, so the root to scan has to be in the table beforehand.
  exec("INSERT INTO index_roots (path, preferred_backend) VALUES ('" + tree.string() +
       "', 'read_directory_changes')");
  FaultyFileSystem faulty;
  bool changed = false;
  // docs is an entry of the root, so a walk reaches it after it has begun on the root itself. A
  // file added to or removed from the root at this moment can be missed by that walk and has to
  // come in through the watch. The flag keeps the change to one, however often docs is listed.
  faulty.on_list = [&](const std::string& path) {
    if (path != at("docs") || changed) return;
    changed = true;
    write_file(tree / "made-during-scan.txt", "m");
    fs::remove(tree / "gone-during-scan.txt");
  };
  journal::restore_index_roots(shell());
  // The changes may be applied after the scan reports its end, so the rows are waited for
  // separately.
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  ASSERT_TRUE(changed);
  ASSERT_TRUE(until([&] {
    return rows_at(tree / "made-during-scan.txt") == 1 &&
           rows_at(tree / "gone-during-scan.txt") == 0;
  }));
  EXPECT_EQ(rows_at(tree / "docs/d.txt"), 1);
  app.reset();  // no watcher thread may still use the faulty file system
}

TEST_F(WatchedIndex, AnOfflineRootThatIsBackGetsItsLiveStatus) {
  exec("INSERT INTO index_roots (path, preferred_backend, active_backend, last_error) VALUES ('" +
       tree.string() +
       "', 'read_directory_changes', 'offline', 'Indexed root is currently unavailable')");
  journal::restore_index_roots(shell());
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  // In SQL, joining text with NULL gives NULL, so ifnull makes a cleared error visible as "none".
  EXPECT_EQ(strings("SELECT active_backend || '|' || ifnull(last_error, 'none') FROM index_roots"),
            std::vector<std::string>{"read_directory_changes|none"});
}

TEST_F(WatchedIndex, ARootThatIsAFileIsWatched) {
  const fs::path file = tree / "notes.txt";
  write_file(file, "one");
  ASSERT_TRUE(index::sync_index_root(*pool, file.string()));
  auto watched = watcher::watch_index_root(*watcher_state(), file.string(), shell());
  ASSERT_TRUE(watched) << watched.error();
  // The new text has 5 bytes and the old one 3, so the size alone tells that the save reached the
  // row.
  write_file(file, "three");
  ASSERT_TRUE(until(
      [&] { return number("SELECT size FROM files WHERE path = '" + file.string() + "'") == 5; }));
}

TEST_F(WatchedIndex, ADeletedRootIsReportedAndCanBeWatchedAgain) {
  const fs::path root = tree / "root";
  write_file(root / "sub/a.txt", "a");
  // The status is read back from this row, so the test puts it there as a root that is live.
  exec("INSERT INTO index_roots (path, preferred_backend, active_backend) VALUES ('" +
       root.string() + "', 'read_directory_changes', 'read_directory_changes')");
  scan_and_watch(root);
  // Taken before the removal, so that events from earlier work cannot satisfy the wait below.
  const std::size_t before = count_events("file-change");
  fs::remove_all(root);
  ASSERT_TRUE(until([&] {
    return strings(
               "SELECT active_backend || '|' || ifnull(last_error, 'none') FROM "
               "index_roots") ==
           std::vector<std::string>{"offline|Indexed root is currently unavailable"};
  }));
  ASSERT_TRUE(until([&] { return count_events("file-change") > before; }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 0);

  fs::create_directories(root);
  // The root is watched again without a scan, so the row of b.txt has to come from the new watch
  // and not from one left over from the deleted folder.
  auto again = watcher::watch_index_root(*watcher_state(), root.string(), shell());
  ASSERT_TRUE(again) << again.error();
  write_file(root / "b.txt", "b");
  ASSERT_TRUE(until([&] { return rows_at(root / "b.txt") == 1; }));
}

TEST_F(WatchedIndex, OnlyRegularFilesAndFoldersWithUtf8NamesGetRows) {
  scan_and_watch(tree);
  struct Case {
    std::string name;
    std::function<bool(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"socket",
       [](const fs::path& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         // The full path must fit into sun_path, since snprintf cuts a longer one off and the
         // socket would be made under another name. Closing the descriptor leaves the socket's
         // entry on disk for the watcher to meet.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       }},
      {"bad\xff.txt",
       [](const fs::path& p) {
         write_file(p, "x");
         return true;
       }},
      {"folder\xfe",
       [](const fs::path& p) {
         // The inner file has a good name, but its path runs through a folder whose name is not
         // valid UTF-8, so it must get no row either. The check below searches the whole path and
         // so covers it.
         write_file(p / "inside.txt", "x");
         return true;
       }},
  };
  for (const Case& c : cases) ASSERT_TRUE(c.make(tree / c.name)) << c.name;
  settle();
  for (const Case& c : cases) {
    EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE instr(path, '" + c.name + "') > 0"), 0)
        << c.name;
  }
}

TEST_F(WatchedIndex, FoldersMadeWhileEventsWereLostGetWatches) {
  // If the limit cannot be read the value stays 0 and the test is skipped, as it is when filling
  // the queue would take too many files.
  int queue_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit <= 0 || queue_limit > 200000)
    GTEST_SKIP() << "inotify queue limit " << queue_limit;
  // The watcher's thread is held while it lists a new folder, so its queue overflows.
  FaultyFileSystem faulty;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;
  faulty.on_list = [&](const std::string& path) {
    // The first listing of holder stops here and later ones pass, so a rescan after the overflow
    // is not held again. Waiting gives up the mutex, which lets the test thread see held and set
    // released; the 60 seconds keep a failed test from hanging.
    if (path != at("holder")) return;
    std::unique_lock lock(mutex);
    if (held) return;
    held = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  };
  scan_and_watch(tree);
  fs::create_directories(tree / "holder");
  {
    // The flood may start once the watcher's thread is held, because until then it could still
    // empty its queue. With a limit of 16384 the loop writes 8192 + 100 files, whose 16584 events
    // are more than fit.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  // Two events each (created, closed after writing) in a watched folder.
  for (int i = 0; i < queue_limit / 2 + 100; ++i)
    write_file(tree / ("flood-" + std::to_string(i)), "");
  write_file(tree / "made-meanwhile/inside.txt", "i");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(until([&] { return rows_at(tree / "made-meanwhile/inside.txt") == 1; }));
  // A rescan could bring back the row of inside.txt without watching its folder. A file written
  // after that row has appeared shows that the folder has its watch.
  write_file(tree / "made-meanwhile/later.txt", "l");
  ASSERT_TRUE(until([&] { return rows_at(tree / "made-meanwhile/later.txt") == 1; }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE path LIKE '" + at("flood-") + "%'"),
            queue_limit / 2 + 100);
  app.reset();  // no watcher thread may still use the faulty file system
}

TEST_F(WatchedIndex, AWriteThatMeetsABusyDatabaseIsRetriedNotLost) {
  // A pool that waits only briefly for the lock, as a writer behind a long scan would time out.
  db::PoolOptions brief;
  // With a wait of 20 milliseconds the lock held below outlasts the timeout, so the writer has to
  // use its own retry. The second pool opens the same file with a setting of its own.
  brief.busy_timeout = std::chrono::milliseconds(20);
  auto impatient = db::ConnectionPool::open(pool->file(), brief);
  ASSERT_TRUE(impatient) << impatient.error();
  write_file(tree / "a.txt", "a");

  // No watch runs in this test. The event is handed straight to apply_watch_events, so the row can
  // come from nowhere but the retried write.
  auto holder = db::Transaction::begin(*pool);  // another writer holds the lock
  ASSERT_TRUE(holder) << holder.error();
  std::mutex mutex;
  std::condition_variable retried;
  bool seen = false;
  watcher::BatchOutcome outcome;
  std::thread writer([&] {
    watcher::BatchOptions options;
    options.on_retry = [&](const std::string&) {
      std::lock_guard lock(mutex);
      seen = true;
      retried.notify_all();
    };
    outcome = watcher::apply_watch_events(
        **impatient, {{watcher::WatchEvent::Kind::Create, {at("a.txt")}, {}}}, options);
  });
  // The result is kept and checked after the join, because returning at this point would destroy a
  // running std::thread, which ends the process. The commit comes before the join, since the
  // writer needs the lock that it frees.
  bool waited;
  {
    std::unique_lock lock(mutex);
    waited = retried.wait_for(lock, std::chrono::seconds(20), [&] { return seen; });
  }
  ASSERT_TRUE(holder->commit());
  writer.join();
  ASSERT_TRUE(waited);
  EXPECT_TRUE(outcome.wrote);
  // How many waits of 20 milliseconds pass before the commit depends on timing, so one retry is
  // the least and not an exact count.
  EXPECT_GE(outcome.retries, 1u);
  EXPECT_EQ(rows_at(tree / "a.txt"), 1);
}

// The writer's rescan runs on the writer's own thread and takes the runtime's stop: at the
// program's end it writes nothing and leaves the root to the next start.
TEST_F(WatchedIndex, ARescanAtTheProgramsEndWritesNothing) {
  write_file(tree / "a.txt", "a");
  // The stop is requested before the batch starts, so the token in the options is already set when
  // the rescan looks at it. The tree was not scanned before, so a row for a.txt would have to come
  // from this rescan.
  shell().runtime().request_stop();
  watcher::BatchOptions options;
  options.stop = shell().runtime().stop_token();
  auto outcome = watcher::apply_watch_events(
      *pool, {{watcher::WatchEvent::Kind::Rescan, {tree.string()}, "overflow"}}, options);
  EXPECT_FALSE(outcome.wrote);
  EXPECT_EQ(rows_at(tree / "a.txt"), 0);
}

}  // namespace
}  // namespace diver::files::testing
