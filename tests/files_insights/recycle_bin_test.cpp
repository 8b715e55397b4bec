// The recycle bin: what is refused and why, what the batch moved, the index rows and the
// "file-change" event, and a real move into a temporary home's trash.
#include "files/insights/recycle_bin.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files/common/services.h"
#include "files/db/file_database.h"
#include "files/path_safety.h"
#include "insights_app.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_trash.h"
#include "support/scoped_env.h"

namespace diver::files::insights {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TempDir;
using testing::write_file;

// A trash layer whose batch loses one item: the item vanishes from the disk and the batch says
// it did not move it, as a trash interrupted by someone else's delete would.
class VanishingTrash final : public platform::Trash {
 public:
  // The path is compared as given, so it must be spelled the way the item is handed over.
  explicit VanishingTrash(fs::path lost) : lost_(std::move(lost)) {}
  std::vector<platform::TrashOutcome> move_to_trash(std::span<const fs::path> items) override {
    std::vector<platform::TrashOutcome> outcomes;
    for (const auto& item : items) {
      platform::TrashOutcome outcome{item, {}};
      if (item == lost_) {
        // The file is really deleted, so any later look at the disk or second attempt finds
        // nothing there either.
        fs::remove(item);
        outcome.moved = std::unexpected(std::string("No such file or directory"));
      }
      outcomes.push_back(std::move(outcome));
    }
    // There is one outcome for each item, in the order of the items.
    return outcomes;
  }

 private:
  fs::path lost_;
};

TEST(RecycleBin, EachCandidateIsJudgedByItsOwnMetadata) {
  TempDir dir;
  // The files have 5 and 7 bytes, so a byte total of 5 shows that the refused b.bin was not added.
  write_file(dir / "a.txt", "12345");
  write_file(dir / "b.bin", "1234567");
  fs::create_directory(dir / "folder");
  // Both links point at things that exist. Expecting kLink for them, and not kFolder or a move,
  // means that the link itself is examined and never its target.
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "a.txt", dir / "file-link");
  // A FIFO exists and is neither folder nor link, so it reaches the check for regular files.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  platform::FakeTrash trash;
  trash.fail_for(dir / "b.bin", "the trash is full");

  auto result = move_items_to_trash_blocking(
      trash, {(dir / "gone.txt").string(), (dir / "a.txt").string(), (dir / "folder").string(),
              (dir / "folder-link").string(), (dir / "file-link").string(), (dir / "pipe").string(),
              (dir / "b.bin").string()});

  EXPECT_EQ(result.moved, std::vector<std::string>{(dir / "a.txt").string()});
  EXPECT_EQ(result.moved_bytes, 5u);
  // The failures are compared by position and follow the order in which the paths were given. The
  // last one carries the trash's own text, the others a fixed message.
  const std::vector<std::pair<std::string, std::string_view>> want = {
      {(dir / "gone.txt").string(), trash_messages::kGone},
      {(dir / "folder").string(), trash_messages::kFolder},
      {(dir / "folder-link").string(), trash_messages::kLink},
      {(dir / "file-link").string(), trash_messages::kLink},
      {(dir / "pipe").string(), trash_messages::kNotRegular},
      {(dir / "b.bin").string(), "the trash is full"},
  };
  // The sizes must agree before the loop, which indexes both lists.
  ASSERT_EQ(result.failures.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(result.failures[i].path, want[i].first);
    EXPECT_EQ(result.failures[i].error, want[i].second);
  }
  // Only files reach the trash: the batch, then the one retry of the item it refused.
  EXPECT_EQ(trash.handed(), (std::vector<fs::path>{dir / "a.txt", dir / "b.bin", dir / "b.bin"}));
}

TEST(RecycleBin, AnItemThatVanishedDuringTheBatchIsNotReportedMoved) {
  TempDir dir;
  write_file(dir / "kept.txt", "1");
  write_file(dir / "lost.txt", "22");
  // Both files exist when the candidates are examined, so lost.txt passes that check and
  // disappears only once the batch runs.
  VanishingTrash trash(dir / "lost.txt");
  auto result = move_items_to_trash_blocking(
      trash, {(dir / "kept.txt").string(), (dir / "lost.txt").string()});
  EXPECT_EQ(result.moved, std::vector<std::string>{(dir / "kept.txt").string()});
  // The two bytes of lost.txt are left out: the sum covers what was moved, not what was handed
  // over.
  EXPECT_EQ(result.moved_bytes, 1u);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].path, (dir / "lost.txt").string());
  EXPECT_FALSE(result.failures[0].error.empty());
}

TEST(RecycleBin, RepeatsAreDroppedAndTheCapCountsDistinctPaths) {
  std::vector<std::string> paths;
  // Together with the two repeats below this makes 5002 entries but 5000 distinct paths, exactly
  // the cap, so the list is accepted.
  for (int i = 0; i < 5000; ++i) paths.push_back("/x/" + std::to_string(i));
  paths.push_back("/x/0");
  paths.push_back("/x/1");
  auto kept = distinct_trash_paths(paths);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 5000u);
  // The first occurrence keeps its place, and the later repeat is the one dropped.
  EXPECT_EQ(kept->front(), "/x/0");
  // This is the 5001st distinct path, so now the whole list is refused rather than shortened.
  paths.push_back("/x/5000");
  auto refused = distinct_trash_paths(paths);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Bitte höchstens 5000 Dateien auf einmal in den Papierkorb legen");
}

// The tests keep shared pointers to the fakes they hand to the app, so they can ask afterwards
// what was moved or opened. The database is not managed until `open_index` is called, which leaves
// room to test the missing state.
struct TrashApp {
  TempDir dir;
  FakeApp fake;
  std::shared_ptr<platform::FakeTrash> trash = std::make_shared<platform::FakeTrash>();
  std::shared_ptr<platform::FakeOpener> opener = std::make_shared<platform::FakeOpener>();
  // Null until `open_index` has run, and `rows` needs it.
  std::shared_ptr<db::ConnectionPool> pool;

  TrashApp() {
    auto services = std::make_shared<FilesServices>();
    services->trash = trash;
    services->opener = opener;
    fake.app().manage(services);
    // This is the window whose events `file_changes` counts.
    fake.open("files", "app://localhost/files.html");
  }
  void open_index() {
    pool = open_fixture_index(dir);
    fake.app().manage(std::make_shared<FileDatabase>(FileDatabase{pool}));
  }
  std::size_t file_changes() {
    fake.fake().pump();  // the event was queued before the reply came
    std::size_t count = 0;
    // The payload is JSON text, so the quotes belong to the value being compared.
    for (const auto& event : fake.fake().events())
      if (event.event == "file-change" && event.target == "files" &&
          event.payload_json == "\"updated\"")
        ++count;
    return count;
  }
  std::int64_t rows(const std::string& path) {
    // Starts at -1 so that a query that never delivers a row cannot pass for a count of 0.
    std::int64_t count = -1;
    auto done = pool->query("SELECT COUNT(*) FROM files WHERE path = ?", {path},
                            [&](db::Statement& row) -> db::SqlResult<void> {
                              count = row.column_int(0);
                              return {};
                            });
    EXPECT_TRUE(done);
    return count;
  }
};

TEST(RecycleBinCommand, StateThenArgumentsThenWindowThenCap) {
  TrashApp app;
  // The index is not open yet, so the state error wins even over an empty list.
  EXPECT_EQ(call(app.fake, "files", "move_items_to_trash", {{"paths", nlohmann::json::array()}}),
            "state not managed for field `state` on command `move_items_to_trash`. You must call "
            "`.manage()` before using this command");
  app.open_index();
  // One element of the wrong type is enough to refuse the whole argument.
  EXPECT_EQ(call(app.fake, "files", "move_items_to_trash", {{"paths", {"/a", 3}}})
                .rfind("invalid args `paths` for command `move_items_to_trash`: ", 0),
            0u);
  // The state and the arguments are in order here, so the window is what stops the call.
  EXPECT_EQ(call(app.fake, "main", "move_items_to_trash", {{"paths", {"/a"}}}),
            "not available in window main");
  EXPECT_EQ(call(app.fake, "main", "open_trash"), "not available in window main");
  nlohmann::json many = nlohmann::json::array();
  // The loop includes 5000, which makes 5001 distinct paths, one above the cap.
  for (int i = 0; i <= 5000; ++i) many.push_back("/nowhere/" + std::to_string(i));
  EXPECT_EQ(call(app.fake, "files", "move_items_to_trash", {{"paths", many}}),
            "Bitte höchstens 5000 Dateien auf einmal in den Papierkorb legen");
  // None of the calls so far handed anything to the trash, including the one above the cap, whose
  // list is refused before any item is tried.
  EXPECT_TRUE(app.trash->handed().empty());
  // Nothing moved: no database work, no event.
  EXPECT_EQ(call(app.fake, "files", "move_items_to_trash", {{"paths", nlohmann::json::array()}}),
            R"(resolved {"moved":[],"moved_bytes":0,"failures":[]})");
  EXPECT_EQ(app.file_changes(), 0u);
}

TEST(RecycleBinCommand, MovedFilesLeaveTheIndexAndRefusalsComeLast) {
  TrashApp app;
  app.open_index();
  const std::string a = (app.dir / "a.txt").string();
  const std::string gone = (app.dir / "gone.txt").string();
  write_file(a, "abc");
  add_file_row(*app.pool, a, "a.txt", 3, 1);
  // gone.txt has a row in the index but no file on the disk.
  add_file_row(*app.pool, gone, "gone.txt", 1, 1);
  // The request names `a` twice and puts the relative path first. The file is moved and counted
  // once, and the relative path still ends up behind gone.txt among the failures.
  auto reply =
      call(app.fake, "files", "move_items_to_trash", {{"paths", {"relative.txt", a, gone, a}}});
  ASSERT_EQ(reply.rfind("resolved ", 0), 0u) << reply;
  auto json = nlohmann::json::parse(reply.substr(9));
  EXPECT_EQ(json["moved"], nlohmann::json({a}));
  EXPECT_EQ(json["moved_bytes"], 3);
  EXPECT_EQ(json["failures"],
            nlohmann::json({{{"path", gone}, {"error", trash_messages::kGone}},
                            {{"path", "relative.txt"}, {"error", path_messages::kNotAbsolute}}}));
  EXPECT_EQ(app.rows(a), 0);
  // Only moved paths lose their row, so a path that failed keeps its entry even when the file is
  // missing from the disk.
  EXPECT_EQ(app.rows(gone), 1);
  EXPECT_EQ(app.file_changes(), 1u);
}

TEST(RecycleBinCommand, AFailedIndexUpdateKeepsTheAnswerAndStillTellsThePage) {
  TrashApp app;
  app.open_index();
  const std::string a = (app.dir / "a.txt").string();
  write_file(a, "abc");
  // Without the table the rows cannot be deleted, but the file has been moved by then. The reply
  // must therefore still report the move.
  ASSERT_TRUE(app.pool->execute_batch("DROP TABLE files"));
  auto reply = call(app.fake, "files", "move_items_to_trash", {{"paths", {a}}});
  // The reply is compared as text, so the expected object needs ordered_json to keep its keys in
  // this order.
  const auto want = nlohmann::ordered_json{
      {"moved", {a}}, {"moved_bytes", 3}, {"failures", nlohmann::json::array()}};
  EXPECT_EQ(reply, "resolved " + want.dump());
  EXPECT_EQ(app.file_changes(), 1u);
}

TEST(RecycleBinCommand, OpenTrashShowsTheTrashAddress) {
  TrashApp app;
  // No index has been opened in this test, so the command works without a managed database.
  EXPECT_EQ(call(app.fake, "files", "open_trash"), "resolved null");
  EXPECT_EQ(app.opener->opened(), std::vector<std::string>{"trash:///"});
  app.opener->set_failure("no handler for trash");
  // The opener's error text becomes the reply unchanged.
  EXPECT_EQ(call(app.fake, "files", "open_trash"), "no handler for trash");
}

// The system's trash in a temporary home: the file lands in Trash/files with its record in
// Trash/info. Run in a process of its own (GLib reads the home folder once per process).
TEST(RecycleBinCommand, MovesIntoTheTrashOfATemporaryHome) {
  TempDir home;
  // Both variables have to be set before the first GLib call that asks for the data folder, since
  // the answer is then kept. They are declared after `home`, so the environment is restored before
  // that object is destroyed.
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  testing::ScopedEnv data_env("XDG_DATA_HOME", (home / ".local/share").c_str());
  // Never the real trash: refuse when this process already fixed another data folder.
  ASSERT_EQ(fs::path(g_get_user_data_dir()), home / ".local/share")
      << "run this test alone: --gtest_filter=*TemporaryHome*";
  fs::create_directories(home / ".local/share");
  fs::create_directories(home / "Documents");
  const std::string file = (home / "Documents/report.txt").string();
  write_file(file, "report");

  FakeApp fake;
  auto services = std::make_shared<FilesServices>();
  // The one test with the system's trash, which is why it builds its services itself instead of
  // using TrashApp. The opener stays a fake.
  services->trash = platform::make_system_trash();
  services->opener = std::make_shared<platform::FakeOpener>();
  fake.app().manage(services);
  TempDir index_dir;
  fake.app().manage(std::make_shared<FileDatabase>(FileDatabase{open_fixture_index(index_dir)}));

  auto reply = call(fake, "files", "move_items_to_trash", {{"paths", {file}}});
  const auto want = nlohmann::ordered_json{
      {"moved", {file}}, {"moved_bytes", 6}, {"failures", nlohmann::json::array()}};
  EXPECT_EQ(reply, "resolved " + want.dump());
  EXPECT_FALSE(fs::exists(file));
  const fs::path trash = home / ".local/share/Trash";
  // The content is read back from the trash, so a delete that merely reported success would not
  // pass.
  EXPECT_EQ(testing::read_file(trash / "files/report.txt"), "report");
  // By the freedesktop.org trash layout the record has the name of the trashed file with
  // .trashinfo appended.
  const std::string info = testing::read_file(trash / "info/report.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path="), std::string::npos) << info;
}

}  // namespace
}  // namespace diver::files::insights
