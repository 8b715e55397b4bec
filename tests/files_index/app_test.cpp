// The index inside an application on the fake backend: watcher, smart scan, restore, status,
// the commands and the file-manager window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "faulty_file_system.h"
#include "files/db/file_database.h"
#include "files/file_manager_window.h"
#include "files/index/indexer_status.h"
#include "files/index/open_file_index.h"
#include "files/index/path_key.h"
#include "files/index/root_scan.h"
#include "files/index/smart_scan.h"
#include "files/journal/journal_registration.h"
#include "files/journal/restore_index_roots.h"
#include "files/mod.h"
#include "files/watcher/file_watcher.h"
#include "index_app_fixture.h"
#include "platform/fake/fake_journal_device.h"
#include "shell/blocking.h"
#include "support/fake_app.h"

namespace diver::files::testing {
namespace {

using diver::testing::write_file;
namespace fs = std::filesystem;

using IndexApp = IndexAppFixture;

// Each step changes the disk and then polls until the index has followed, because events are
// applied some time after the change. A count read at once could still show the old state.
TEST_F(IndexApp, WatcherEventsReachTheIndexAndEmitFileChange) {
  manage_index();
  fs::create_directories(tree / "docs");
  // The existing tree is indexed before the watch starts, so the steps below depend on events
  // alone.
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  auto state = shell().state<FileWatcher>();
  ASSERT_TRUE(watcher::watch_index_root(*state, tree.string(), shell()));
  ASSERT_TRUE(watcher::watch_index_root(*state, tree.string() + "/", shell()));  // once
  auto rows = [&](const std::string& name) {
    return number("SELECT COUNT(*) FROM files WHERE name = '" + name + "'");
  };

  // Events are applied in order, in batches; each batch that wrote sends one "file-change".
  write_file(tree / "docs/new.txt", "n");
  ASSERT_TRUE(until([&] { return rows("new.txt") == 1; }));
  // This is awaited separately: the row can be visible before the event about its batch has been
  // sent.
  ASSERT_TRUE(until([&] { return count_events("file-change") >= 1; }));

  exec(
      "INSERT INTO tags (name) VALUES ('t'); INSERT INTO file_tags SELECT id, 1 FROM files "
      "WHERE name = 'new.txt'");
  // The tag link hangs on the row's id. A rename handled as a deletion plus an insertion would
  // give a new id and lose the link.
  fs::rename(tree / "docs/new.txt", tree / "docs/renamed.txt");
  // Both names are checked in one condition, so the wait ends when the move is complete and not
  // halfway through.
  ASSERT_TRUE(until([&] { return rows("renamed.txt") == 1 && rows("new.txt") == 0; }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);  // the row moved with its id

  // An editor's atomic save: a temporary file renamed over the indexed one keeps the row, its id
  // and its tag.
  const std::int64_t saved_id =
      number("SELECT id FROM files WHERE path = '" + at("docs/renamed.txt") + "'");
  write_file(tree / "docs/.renamed.tmp", "saved");
  // The temporary file must have a row of its own first. The rename then meets two indexed rows,
  // and the one to survive is that of the target.
  ASSERT_TRUE(until([&] { return rows(".renamed.tmp") == 1; }));
  fs::rename(tree / "docs/.renamed.tmp", tree / "docs/renamed.txt");
  // The size tells old content from new: the file held one byte, "n", and "saved" has five. The
  // name alone would prove nothing, as a row for it existed all along.
  ASSERT_TRUE(until([&] {
    return rows(".renamed.tmp") == 0 &&
           number("SELECT size FROM files WHERE path = '" + at("docs/renamed.txt") + "'") == 5;
  }));
  EXPECT_EQ(number("SELECT id FROM files WHERE path = '" + at("docs/renamed.txt") + "'"), saved_id);
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags WHERE file_id = " + std::to_string(saved_id)),
            1);

  // A folder created with contents is watched and its contents indexed.
  fs::create_directories(tree / "docs/deep/er");
  // The file is written straight after its folders, perhaps before they are watched, so it must
  // also be found if no event of its own arrives.
  write_file(tree / "docs/deep/er/f.txt", "f");
  ASSERT_TRUE(until([&] { return rows("f.txt") == 1; }));

  fs::remove(tree / "docs/renamed.txt");
  ASSERT_TRUE(until([&] { return rows("renamed.txt") == 0; }));
  // Deleting the file removed its row, and the tag link went with the row.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 0);

  // Excluded trees are written nowhere.
  fs::create_directories(tree / "node_modules");
  // The marker is created after the excluded folder. As events are applied in order, its row shows
  // that the folder's turn has passed; without it a count of 0 could simply mean too early.
  write_file(tree / "docs/marker.txt", "m");
  ASSERT_TRUE(until([&] { return rows("marker.txt") == 1; }));
  EXPECT_EQ(rows("node_modules"), 0);
}

TEST_F(IndexApp, WatchingAMissingRootFailsAndLeavesNoTrace) {
  manage_index();
  auto state = shell().state<FileWatcher>();
  auto refused = watcher::watch_index_root(*state, at("missing"), shell());
  ASSERT_FALSE(refused);
  // A refused root must not stay in the list. Watching a listed root again succeeds as a repeat,
  // so a leftover entry could make the later call look fine without any watch behind it.
  EXPECT_TRUE(state->roots.empty());
  fs::create_directories(tree / "missing");
  EXPECT_TRUE(watcher::watch_index_root(*state, at("missing"), shell()));
}

TEST_F(IndexApp, SmartScanScansWatchesRegistersAndEndsWithScanFinished) {
  manage_index();
  write_file(tree / "a.txt", "a");
  // The missing root must not hold up the other one, and "scan-finished" is sent once for the
  // whole run, not once per root.
  index::run_smart_scan(shell(), pool, {tree.string(), at("missing")});
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'a.txt'"), 1);
  EXPECT_EQ(strings("SELECT active_backend FROM index_roots WHERE path = '" + tree.string() + "'"),
            std::vector<std::string>{"read_directory_changes"});
  // One of the two roots is watched; the missing one leaves no entry.
  EXPECT_EQ(shell().state<FileWatcher>()->roots.size(), 1u);
  for (const auto& event : app->fake().events())
    if (event.event == "scan-finished") {
      EXPECT_EQ(event.payload_json, "null");
    }
}

TEST_F(IndexApp, JournalRegistrationFallsBackToTheWatcherOrStartsOneReader) {
  manage_index();
  platform::FakeJournalDevice device;
  platform::set_journal_device_for_testing(&device);
  // The fake device has no volume yet, so the journal cannot be opened. Registration still
  // succeeds: the root falls back to "notify" and the reason is kept in last_error.
  ASSERT_TRUE(journal::register_index_root(shell(), *pool, "C:\\Data\\Reports"));
  EXPECT_EQ(strings("SELECT active_backend || '|' || last_error FROM index_roots"),
            std::vector<std::string>{"notify|Access denied: Administrator privileges required."});
  device.set_volume('D', {});
  ASSERT_TRUE(journal::register_index_root(shell(), *pool, "D:\\Data"));
  // A lower-case letter and a forward slash still name drive D, so this root has to share the
  // reader of the one before it.
  ASSERT_TRUE(journal::register_index_root(shell(), *pool, "d:/Projects"));
  // Three roots are registered by now, but the device was opened only twice.
  EXPECT_EQ(device.opens(), 2);  // one reader for drive D
  EXPECT_EQ(number("SELECT COUNT(*) FROM index_roots WHERE active_backend = 'ntfs_usn + notify'"),
            2);
  // The fake lives on this test's stack, so it is taken out before anything could use it after its
  // end.
  platform::set_journal_device_for_testing(nullptr);
  // This machine's device has no journal.
  exec("DELETE FROM index_roots");
  // With the table emptied, the query below returns this root alone, and the status counts one
  // fallback root.
  ASSERT_TRUE(journal::register_index_root(shell(), *pool, "E:\\x"));
  EXPECT_EQ(strings("SELECT last_error FROM index_roots"),
            std::vector<std::string>{"Other error: unavailable"});

  auto status = index::get_indexer_status(*pool);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->fallback_roots, 1u);
  // A root without a journal position is written with a null cursor; the key is not left out.
  EXPECT_NE(index::to_json(*status).dump().find("\"cursor\":null"), std::string::npos);
}

TEST_F(IndexApp, RestoreMarksMissingRootsOfflineAndPrunesButKeepsLabelledRows) {
  manage_index();
  // This folder is never created, so the restore meets a recorded root that is not on the disk.
  const std::string gone = (temp.path() / "gone").string();
  write_file(tree / "kept.txt", "k");
  exec("INSERT INTO index_roots (path, preferred_backend) VALUES ('" + tree.string() +
       "', 'read_directory_changes'), ('" + gone + "', 'read_directory_changes')");
  // Four rows for four outcomes. "old" lies under no root and is pruned; "tagged" lies under none
  // either but is kept for its tag. "x" belongs to the unavailable root and stays, since its file
  // may come back. "stale.txt" lies under a root that can be scanned, where no such file exists,
  // so it goes.
  exec(
      "INSERT INTO files (path, name, size, last_modified) VALUES ('/elsewhere/old', 'old', 0, 0),"
      " ('/elsewhere/tagged', 'tagged', 0, 0), ('" +
      gone + "/x" +
      "', 'x', 0, 0),"
      " ('" +
      at("stale.txt") + "', 'stale.txt', 0, 0)");
  exec(
      "INSERT INTO tags (name) VALUES ('t'); INSERT INTO file_tags SELECT id, 1 FROM files WHERE "
      "name = 'tagged'");
  journal::restore_index_roots(shell());
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  EXPECT_EQ(strings("SELECT active_backend || '|' || last_error FROM index_roots WHERE path = '" +
                    gone + "'"),
            std::vector<std::string>{"offline|Indexed root is currently unavailable"});
  // The filter takes every row outside the tree plus three fixed names, so "old" would show up
  // here if it had survived.
  EXPECT_EQ(strings("SELECT name FROM files WHERE path NOT LIKE '" + tree.string() +
                    "%' OR name IN ('x', 'kept.txt', 'stale.txt') ORDER BY name"),
            (std::vector<std::string>{"kept.txt", "tagged", "x"}));
}

// Quitting while the restore scans a large root: the restore returns at the stop, having written
// none of the scan and sent no "scan-finished"; the index stays sound, and the next start's
// restore finds every file.
TEST_F(IndexApp, TheRuntimesStopEndsTheRestoreAndTheNextStartScansAgain) {
  manage_index();
  constexpr int kFolders = 200;
  constexpr int kFilesEach = 10;
  for (int d = 0; d < kFolders; ++d) {
    const fs::path folder = tree / ("d" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < kFilesEach; ++f) write_file(folder / ("f" + std::to_string(f)), "");
  }
  // The root is recorded by SQL without a scan, so the files table is empty and any row found
  // after the stop would come from the restore.
  exec("INSERT INTO index_roots (path, preferred_backend) VALUES ('" + tree.string() +
       "', 'read_directory_changes')");
  {
    // The hook and its counter live in this block only, so the second restore further down runs to
    // its end without them.
    FaultyFileSystem faulty;
    std::atomic<int> listed{0};
    faulty.on_walk_list = [&](const std::string&) {
      // The comparison is with exactly 10, so the stop is requested once, in the middle of the
      // walk.
      if (++listed == 10) shell().runtime().request_stop();
    };
    // The wait ends when the restore has returned, so passing it shows that the stop was noticed.
    auto restored = shell::start_blocking(shell().runtime(), [&] {
                      journal::restore_index_roots(shell());
                      return true;
                    }).wait();
    ASSERT_TRUE(restored);
    // A full walk would list 201 folders, the root and its 200 children. The test asks for fewer
    // and not for exactly 10, which leaves room for listings already under way at the stop.
    EXPECT_LT(listed.load(), 1 + kFolders) << "the walk listed every folder";
  }
  // Pumping first matters: a "scan-finished" still waiting in the queue would otherwise be missed,
  // and the zero would prove little.
  app->fake().pump();
  EXPECT_EQ(count_events("scan-finished"), 0u);
  EXPECT_EQ(number("SELECT count(*) FROM files"), 0);
  EXPECT_EQ(strings("PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // The next start: the application and its index opened afresh.
  app.reset();
  // The application is dropped first and then the fixture's own handle, so that the index is read
  // back from its file and not carried over in memory.
  pool.reset();
  auto reopened = db::open_file_database(temp.path() / "data");
  ASSERT_TRUE(reopened) << reopened.error();
  pool = *reopened;
  app.emplace();
  // The new application has no state yet, so the reopened index must be managed before the
  // restore. The root is not inserted again; it comes from the database file.
  manage_index();
  journal::restore_index_roots(shell());
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  // One row for the root, and for each of the 200 folders one for itself and ten for its files: 1
  // + 200 * 11 = 2201.
  EXPECT_EQ(number("SELECT count(*) FROM files"), 1 + kFolders * (1 + kFilesEach));
}

// A smart scan stopped by the program's end leaves the roots after the stopped one alone: no
// watch, no walk, no "scan-finished".
TEST_F(IndexApp, TheRuntimesStopEndsTheSmartScanBeforeTheNextRoot) {
  manage_index();
  for (const char* root : {"one/a", "two/b"}) {
    fs::create_directories(tree / root);
    write_file(tree / root / "f.txt", "");
  }
  FaultyFileSystem faulty;
  std::atomic<int> listed{0};
  // The stop comes during the very first listing, that of "one". Its subfolder "a" and the whole
  // of "two" are then still ahead, and a count of 1 shows that neither was listed.
  faulty.on_walk_list = [&](const std::string&) {
    ++listed;
    shell().runtime().request_stop();
  };
  ASSERT_TRUE(shell::start_blocking(shell().runtime(), [&] {
                index::run_smart_scan(shell(), pool, {at("one"), at("two")});
                return true;
              }).wait());
  EXPECT_EQ(listed.load(), 1);
  // Even the root whose listing had begun has no rows: a stopped scan writes nothing.
  EXPECT_EQ(number("SELECT count(*) FROM files"), 0);
  app->fake().pump();
  EXPECT_EQ(count_events("scan-finished"), 0u);
  auto watching = shell().state<FileWatcher>();
  std::lock_guard lock(watching->mutex);
  // Roots are stored under their normalised key, so the lookup has to build the same key. A raw
  // path could be absent merely for its spelling, and the check would pass for the wrong reason.
  EXPECT_FALSE(watching->roots.contains(index::normalize_path_key(at("two"))));
}

TEST_F(IndexApp, CommandsAnswerOnlyTheFilesWindow) {
  app->open("files", "app://localhost/files.html");
  app->open("main", "app://localhost/index.html");
  // Sends one command as the given window and waits for its answer. The mutex guards the reply
  // because the responder may run on another thread while this one polls; if nothing arrives in
  // time, the result is the error "no reply".
  auto call = [&](const std::string& label, const std::string& command, nlohmann::json args) {
    std::optional<shell::Reply> reply;
    shell::Invocation sent{command, std::move(args), shell::Webview(shell().core(), label), {}};
    auto mutex = std::make_shared<std::mutex>();
    sent.responder = shell::Responder([&reply, mutex](shell::Reply r) {
      std::lock_guard lock(*mutex);
      reply = std::move(r);
    });
    EXPECT_TRUE(dispatch_files_command(sent)) << command;
    until([&] {
      std::lock_guard lock(*mutex);
      return reply.has_value();
    });
    std::lock_guard lock(*mutex);
    return reply.value_or(shell::Reply(std::unexpected(std::string("no reply"))));
  };
  // This call must come before the index is managed, as it checks the answer given while the state
  // is absent.
  EXPECT_EQ(call("files", "get_indexer_status", nlohmann::json::object()).error(),
            "state not managed for field `state` on command `get_indexer_status`. You must call "
            "`.manage()` before using this command");

  manage_index();
  EXPECT_EQ(call("files", "get_indexer_status", nlohmann::json::object()).value(),
            "{\"roots\":[],\"durable_journal_roots\":0,\"fallback_roots\":0}");
  EXPECT_EQ(call("files", "rebuild_search_index", nlohmann::json::object()).value(), "0");
  EXPECT_EQ(call("main", "rebuild_search_index", nlohmann::json::object()).error(),
            "not available in window main");
  // The window "main" is refused above, yet here it gets the argument error: arguments are decoded
  // before the window is checked.
  EXPECT_EQ(call("main", "search_files_indexed", {{"limit", 1.5}, {"query", "x"}}).error(),
            "invalid args `limit` for command `search_files_indexed`: expected a 64-bit integer");
  auto page = call("files", "search_files_indexed", {{"query", "   "}});
  ASSERT_TRUE(page) << page.error();
  // Position 0 means that the page starts with this text; whatever follows the last comma is left
  // open.
  EXPECT_EQ(
      page->find("{\"files\":[],\"total\":0,\"offset\":0,\"next_offset\":0,\"has_more\":false,"),
      0u);
}

TEST_F(IndexApp, OpeningTheFileManagerOpensTheIndexAndTheWindowOnce) {
  ASSERT_TRUE(open_file_manager(shell(), std::string("/home/me/Alte Briefe")));
  // Opening the window does not wait for the index, so the checks on the database file and the
  // managed state need this wait.
  index::await_file_index_opening(shell());  // the index opens behind the window
  EXPECT_TRUE(fs::exists(temp.path() / "xdg-data/ch.diver.desktop/files.sqlite"));
  EXPECT_TRUE(shell().try_state<FileDatabase>());
  EXPECT_TRUE(shell().try_state<FileWatcher>());
  auto window = app->fake().window("files");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.title, "Dateien");
  EXPECT_EQ(window->options.width, 1200);
  EXPECT_EQ(window->options.height, 800);
  EXPECT_EQ(window->options.min_width, 900);
  // The folder travels in the query string, with each slash as %2F and the blank as a plus sign.
  EXPECT_NE(window->url.find("files.html?path=%2Fhome%2Fme%2FAlte+Briefe"), std::string::npos)
      << window->url;
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  EXPECT_EQ(index::app_own_folders().front(), temp.path() / "xdg-data/ch.diver.desktop");
  // A second call with another folder succeeds but reuses the open window: the label is there once
  // and the address still names the first folder.
  ASSERT_TRUE(open_file_manager(shell(), std::string("/other")));
  auto labels = shell().window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "files"), 1);
  EXPECT_EQ(app->fake().window("files")->url, window->url);  // keeps its folder
  EXPECT_EQ(open_file_manager(shell(), std::string("a\nb")).error(), "invalid path");
}

}  // namespace
}  // namespace diver::files::testing
