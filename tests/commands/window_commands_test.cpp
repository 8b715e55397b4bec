/*
 * Calls window_mode, minimize_to_ball and open_files through the desk and checks both the reply
 * and what is left behind: the mode and its stored copy, the flags of the fake windows, the file
 * database. ModeDesk adds a registered window mode and an open `main` to the plain desk. The
 * OpenFiles fixture redirects the data folders before it builds its desk. Opening the file index
 * continues after open_files has answered, so that fixture waits for it before the desk is
 * destroyed.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "ball/state.h"
#include "desk.h"
#include "files/db/file_database.h"
#include "files/index/open_file_index.h"
#include "mode/mode.h"
#include "store/store.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::commands {
namespace {

using commands_testing::Desk;
using nlohmann::json;

shell::Reply error(const std::string& text) { return shell::Reply(std::unexpected(text)); }

// Window `main` on the portal and the window mode registered.
struct ModeDesk : Desk {
  explicit ModeDesk(mode::WindowMode start = mode::WindowMode::Auth) {
    // Written straight into the state, so the starting mode does not count as a change and the
    // generation stays at 0. The member's initializer has already run when this body starts.
    mode->mode = start;
    fake.app().manage(mode);
    fake.open("main", testing::portal_url("/"));
    fake.fake().pump();
  }
  std::shared_ptr<mode::WindowModeState> mode = std::make_shared<mode::WindowModeState>();
};

TEST(WindowMode, TakesExactlyAuthOrApp) {
  struct Case {
    const char* label;
    json args;
    shell::Reply reply;
    mode::WindowMode mode;  // afterwards; the start is Auth
  };
  // Asking for the mode already set succeeds but changes nothing. The row from `ball` without
  // arguments reports the missing key and not the window, so arguments are read before the window
  // is checked.
  const Case cases[] = {
      {"main", {{"mode", "app"}}, shell::Reply("null"), mode::WindowMode::App},
      {"main", {{"mode", "auth"}}, shell::Reply("null"), mode::WindowMode::Auth},
      {"main", {{"mode", "App"}}, error("unknown window mode"), mode::WindowMode::Auth},
      {"main", {{"mode", "app "}}, error("unknown window mode"), mode::WindowMode::Auth},
      {"main", {{"mode", ""}}, error("unknown window mode"), mode::WindowMode::Auth},
      {"ball", {{"mode", "app"}}, error("not available in window ball"), mode::WindowMode::Auth},
      {"ball", json::object(),
       error("invalid args `mode` for command `window_mode`: command window_mode missing "
             "required key mode"),
       mode::WindowMode::Auth},
      {"main",
       {{"mode", 1}},
       error("invalid args `mode` for command `window_mode`: invalid type: integer `1`, "
             "expected a string"),
       mode::WindowMode::Auth},
  };
  for (const auto& c : cases) {
    // A new desk for each row, since the expected mode and generation are counted from the same
    // start.
    ModeDesk desk;
    EXPECT_EQ(desk.call(c.label, "window_mode", c.args), c.reply) << c.args.dump();
    // Taken after the call has returned: holding it across the call would block a command that
    // needs the same mutex.
    std::lock_guard lock(desk.mode->mutex);
    EXPECT_EQ(desk.mode->mode, c.mode) << c.args.dump();
    // Only a real change counts, and only a real change is stored.
    EXPECT_EQ(desk.mode->generation, c.mode == mode::WindowMode::App ? 1u : 0u) << c.args.dump();
    EXPECT_EQ(store::read_store(*desk.store).last_mode, c.mode) << c.args.dump();
  }
}

TEST(MinimizeToBall, HidesBehindTheBallOnlyWhenItIsOnInTheAppMode) {
  struct Case {
    bool ball_on;
    mode::WindowMode mode;
    bool hidden;  // else minimized
  };
  // Both conditions are needed for hiding, so a single row expects it and the other three expect a
  // minimized window.
  const Case cases[] = {
      {true, mode::WindowMode::App, true},
      {false, mode::WindowMode::App, false},
      {true, mode::WindowMode::Auth, false},
      {false, mode::WindowMode::Auth, false},
  };
  for (const auto& c : cases) {
    ModeDesk desk(c.mode);
    ball::lock_ball(*desk.ball)->enabled = c.ball_on;
    EXPECT_EQ(desk.call("main", "minimize_to_ball"), shell::Reply("null"));
    auto main = desk.fake.fake().window("main");
    // Together with the next check this shows that exactly one of the two happened: a hidden
    // window is not also minimized, and a minimized one still counts as visible.
    EXPECT_EQ(main->visible, !c.hidden) << c.ball_on << " " << static_cast<int>(c.mode);
    EXPECT_EQ(main->minimized, !c.hidden) << c.ball_on << " " << static_cast<int>(c.mode);
  }
  // The ball is on by default and the mode is App, so the call would hide `main` if it were not
  // refused for its window.
  ModeDesk desk(mode::WindowMode::App);
  EXPECT_EQ(desk.call("ball", "minimize_to_ball"), error("not available in window ball"));
  EXPECT_TRUE(desk.fake.fake().window("main")->visible);
}

// The file index opens in a data folder of its own.
class OpenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument makes setenv overwrite the value an earlier test left, as these variables
    // stay set for the whole process.
    setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    // The desk is held in an optional so that it is built here, after the folders are redirected,
    // and not together with the fixture.
    desk.emplace();
  }
  void TearDown() override {
    // Let the opening, and the restore it started, finish before the app goes.
    files::index::await_file_index_opening(desk->fake.app());
    // The database exists only if a test got as far as opening the index. Without this condition
    // the tests that are refused would wait for an event that never comes.
    if (desk->fake.app().try_state<files::FileDatabase>()) {
      EXPECT_TRUE(desk->fake.fake().pump_until([&] {
        for (const auto& event : desk->fake.fake().events())
          if (event.event == "scan-finished") return true;
        return false;
      }));
    }
    // The app goes while its temporary folder still exists.
    desk.reset();
  }
  // Returns the window by value, so it has to be called again after a command to see the new
  // flags. It is empty while no such window is open.
  std::optional<shell::FakeBackend::FakeWindow> files() {
    return desk->fake.fake().window("files");
  }

  testing::TempDir temp;
  std::optional<Desk> desk;
};

TEST_F(OpenFiles, OpensTheFileManagerFromTheBallMenuAtItsDefaultView) {
  EXPECT_EQ(desk->call("ball-menu", "open_files"), shell::Reply("null"));
  ASSERT_TRUE(files());
  EXPECT_EQ(files()->url, "app://localhost/files.html");
  // The index opens behind the window.
  files::index::await_file_index_opening(desk->fake.app());
  EXPECT_TRUE(desk->fake.app().try_state<files::FileDatabase>());
}

TEST_F(OpenFiles, APathOfBlanksIsNoPathAndAnOpenWindowOnlyComesForward) {
  EXPECT_EQ(desk->call("main", "open_files", {{"path", "   "}}), shell::Reply("null"));
  ASSERT_TRUE(files());
  EXPECT_EQ(files()->url, "app://localhost/files.html");
  // Minimized by hand so that the second call has something to undo.
  ASSERT_TRUE(desk->fake.app().get_window("files")->minimize());

  EXPECT_EQ(desk->call("ball", "open_files", {{"path", "/home/me/Briefe"}}), shell::Reply("null"));
  EXPECT_EQ(files()->url, "app://localhost/files.html");  // the page is not sent to the path
  EXPECT_FALSE(files()->minimized);
  EXPECT_TRUE(files()->visible);
  EXPECT_TRUE(files()->focused);
}

TEST_F(OpenFiles, RefusesOtherWindowsAndBadPathsBeforeOpeningAnything) {
  // The file manager's own window is refused as well, although its path would be acceptable.
  const std::pair<std::string, json> refused[] = {
      {"update", json::object()},
      {"files", {{"path", "/x"}}},
  };
  for (const auto& [label, args] : refused)
    EXPECT_EQ(desk->call(label, "open_files", args), error("not available in window " + label));
  EXPECT_EQ(desk->call("main", "open_files", {{"path", "a\nb"}}), error("invalid path"));
  EXPECT_EQ(desk->call("main", "open_files", {{"path", 5}}),
            error("invalid args `path` for command `open_files`: invalid type: integer `5`, "
                  "expected a string"));
  // Neither a window nor a database may be left, which also shows that the path is checked before
  // the opening starts.
  EXPECT_FALSE(files());
  EXPECT_FALSE(desk->fake.app().try_state<files::FileDatabase>());
}

TEST_F(OpenFiles, ANewWindowStartsAtTheGivenFolder) {
  // Blanks at the ends are cut off, while the one inside the folder name is kept and appears as a
  // plus in the URL.
  EXPECT_EQ(desk->call("main", "open_files", {{"path", " /home/me/Alte Briefe "}}),
            shell::Reply("null"));
  ASSERT_TRUE(files());
  EXPECT_EQ(files()->url, "app://localhost/files.html?path=%2Fhome%2Fme%2FAlte+Briefe");
}

}  // namespace
}  // namespace diver::commands
