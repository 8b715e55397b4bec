// Scans on request: the smart scan of the user dirs and the scan of one chosen folder, on a
// fresh index inside an application on the fake backend.
#include <gtest/gtest.h>

#include <fstream>

#include "files/watcher/file_watcher.h"
#include "index_commands_fixture.h"
#include "support/temp_dir.h"

namespace diver::files::testing {
namespace {

namespace fs = std::filesystem;
using diver::testing::write_file;
using Scans = IndexCommandsFixture;

// The command answers at once and the scan runs on, so everything about its result has to wait for
// the event. Of the three configured folders just one remains as a root.
TEST_F(Scans, SmartScanIndexesTheUserDirsInTheBackgroundAndEndsWithOneScanFinished) {
  // A home of its own whose user dirs name one folder twice and one that does not exist.
  const fs::path home = temp.path() / "home";
  fs::create_directories(home / "Dokumente/sub");
  write_file(home / "Dokumente/a.txt", "a");
  write_file(home / "Dokumente/sub/b.txt", "b");
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(temp.path() / "config");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the scan reads it. The third entry differs from the first only by its trailing slash
  // and must count as the same folder.
  std::ofstream(temp.path() / "config/user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Dokumente/\"\n";

  EXPECT_EQ(ok("start_smart_scan"), "null");
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  for (const auto& event : app->fake().events()) {
    if (event.event == "scan-finished") {
      EXPECT_EQ(event.payload_json, "null");
    }
  }
  const std::string docs = (home / "Dokumente").string();
  // Both depths are checked, so the scan has to go into subfolders.
  EXPECT_EQ(id_of(docs + "/a.txt") > 0 && id_of(docs + "/sub/b.txt") > 0, true);

  auto status = nlohmann::json::parse(ok("get_indexer_status"));
  ASSERT_EQ(status["roots"].size(), 1u) << status.dump();
  EXPECT_EQ(status["roots"][0]["path"], docs);
  EXPECT_EQ(shell().state<FileWatcher>()->roots.size(), 1u);
  // Counted again at the end: the doubled folder must not have brought a second event.
  EXPECT_EQ(count_events("scan-finished"), 1u);
}

// This home is never created, so there is nothing to scan. The event must come all the same, or a
// page waiting for it would wait for ever.
TEST_F(Scans, SmartScanAnswersNullAndFinishesEvenWithoutAnyRoot) {
  ::setenv("HOME", (temp.path() / "empty-home").c_str(), 1);
  EXPECT_EQ(ok("start_smart_scan"), "null");
  ASSERT_TRUE(until([&] { return count_events("scan-finished") == 1; }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(error("start_smart_scan", nlohmann::json::object(), "main"),
            "not available in window main");
}

// Unlike the smart scan, this command answers when the scan is done, with the count in its reply,
// and sends no scan-finished. Running it twice must not register or watch the folder a second
// time.
TEST_F(Scans, ScanDirectoryScansWatchesAndRegistersTheFolderOnce) {
  fs::create_directories(tree / "sub");
  write_file(tree / "one.txt", "1");
  write_file(tree / "sub/two.txt", "22");
  const std::string root = tree.string();
  for (int round = 0; round < 2; ++round) {
    auto reply = call("scan_directory", {{"path", root}});
    ASSERT_TRUE(reply) << reply.error();
    // The expected text uses the count read from the index after the call. At least three rows
    // must be there: one.txt, sub and sub/two.txt.
    const auto rows = number("SELECT COUNT(*) FROM files");
    EXPECT_EQ(*reply, nlohmann::json("Successfully scanned " + std::to_string(rows) +
                                     " files and started watcher in " + root)
                          .dump());
    EXPECT_GE(rows, 3);
  }
  EXPECT_GT(id_of(at("sub/two.txt")), 0);
  EXPECT_EQ(shell().state<FileWatcher>()->roots.size(), 1u);
  EXPECT_EQ(strings("SELECT path FROM index_roots"), std::vector<std::string>{root});
  EXPECT_EQ(count_events("scan-finished"), 0u);

  // Watched from now on.
  write_file(tree / "sub/three.txt", "3");
  // The watcher reports in its own time, so the new file is waited for. It lies in a subfolder,
  // which must be watched too.
  ASSERT_TRUE(until([&] { return id_of(at("sub/three.txt")) > 0; }));
}

// A refused folder must leave no trace in the index, in the stored roots or in the watcher. The
// missing folder passes the path rules and fails because it is not there, while the others fail by
// their text alone.
TEST_F(Scans, ScanDirectoryRefusesWhatItCannotScanAndLeavesNoRoot) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {at("missing"), "Path does not exist: " + at("missing")},
      {"relative/folder", "Der Pfad muss vollständig angegeben werden."},
      {"  ", "Der Pfad ist leer."},
      {at("x/../y"), "Der Pfad darf kein „..“ enthalten."},
  };
  for (const auto& c : cases) EXPECT_EQ(error("scan_directory", {{"path", c.path}}), c.expected);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM index_roots"), 0);
  EXPECT_TRUE(shell().state<FileWatcher>()->roots.empty());
  EXPECT_EQ(error("scan_directory", {{"path", tree.string()}}, "main"),
            "not available in window main");
  // A missing argument gives a text of its own, different from the one for an empty path.
  EXPECT_EQ(error("scan_directory", nlohmann::json::object()),
            "invalid args `path` for command `scan_directory`: command scan_directory missing "
            "required key path");
}

}  // namespace
}  // namespace diver::files::testing
