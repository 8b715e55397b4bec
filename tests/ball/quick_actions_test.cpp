/*
 * Checks what each ball action turns into and what happens when a window sends one. The pure
 * functions give an action its address, its payload and a script combining both. The command tests
 * then call `ball_action` or `ball_open_main` from a named window and look at `main`: a portal
 * page there receives the script, the start page is just brought forward, and `files` opens a
 * window of its own. `Actions` starts with the ring open and `main` minimized, so both closing the
 * ring and raising `main` leave a visible trace.
 */
#include "ball/quick_actions.h"

#include <gtest/gtest.h>

#include "ball/state.h"
#include "ball_fixture.h"
#include "files/db/file_database.h"

namespace diver::ball {
namespace {

using testing::BallFixture;
using testing::portal_url;

// An action without a view has no `view` part in its query and an explicit null in its payload, as
// for `search`. Where there is a view, it comes before the action in the address.
TEST(BallQuickActions, AddressAndPayloadNameTheActionAndItsView) {
  struct Case {
    BallAction action;
    std::string query;
    std::string payload;
  };
  const Case cases[] = {
      {BallAction::Search, "action=search", R"({"action":"search","view":null})"},
      {BallAction::NewMessage, "view=messages&action=new-message",
       R"({"action":"new-message","view":"messages"})"},
      {BallAction::Unread, "view=messages&action=unread",
       R"({"action":"unread","view":"messages"})"},
      {BallAction::NewEvent, "view=calendar&action=new-event",
       R"({"action":"new-event","view":"calendar"})"},
      {BallAction::Upload, "view=files&action=upload", R"({"action":"upload","view":"files"})"},
      {BallAction::Clock, "view=time&action=clock", R"({"action":"clock","view":"time"})"},
      {BallAction::Notifications, "action=notifications",
       R"({"action":"notifications","view":null})"},
      {BallAction::Dial, "view=phone&action=dial", R"({"action":"dial","view":"phone"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ball_action_address(c.action), portal_url("/?" + c.query)) << c.query;
    EXPECT_EQ(ball_action_payload(c.action).dump(), c.payload) << c.query;
  }
}

// The page has taken the action only if its hook returns exactly true. A missing hook, a throw or
// any other result leaves `ok` false, and the window then loads the address instead.
TEST(BallQuickActions, TheHookScriptOffersThePayloadAndElseLoadsTheAddress) {
  EXPECT_EQ(ball_action_script(BallAction::NewMessage),
            "(function(){var d={\"action\":\"new-message\",\"view\":\"messages\"},"
            "h=window.__zuvevuRavudDesktop&&window.__zuvevuRavudDesktop.open,ok=false;"
            "try{ok=typeof h==='function'&&h(d)===true}catch(e){}"
            "if(!ok)window.location.assign(\"" +
                portal_url("/?view=messages&action=new-message") + "\")})();");
}

// The ball, its ring (open) and `main` minimized on `main_url`.
struct Actions {
  explicit Actions(const std::string& main_url) {
    f.open_small("ball", 1832, 400);
    f.open_small("ball-menu", 1400, 400);
    // The page address decides which branch the command takes, so each test passes its own.
    f.fake.open("main", main_url);
    (void)f.backend().minimize("main");
    lock_ball(*f.ball)->menu_open = true;
    f.backend().pump();
    f.backend().clear_records();
  }
  // The default sender is the ring; tests pass `ball` to cover the other permitted window.
  shell::Reply action(const std::string& id, const std::string& from = "ball-menu") {
    return f.call(from, "ball_action", nlohmann::json{{"action", id}}.dump());
  }
  bool ring_open() { return lock_ball(*f.ball)->menu_open; }
  // Returned by value, so each call reads the window as it stands at that moment.
  shell::FakeBackend::FakeWindow main() { return *f.backend().window("main"); }
  BallFixture f;
};

TEST(BallQuickActions, APortalPageInMainGetsTheScript) {
  Actions a(portal_url("/home"));
  ASSERT_EQ(testing::answer(a.action("search")), "null");
  EXPECT_FALSE(a.ring_open());
  EXPECT_FALSE(a.main().minimized);
  EXPECT_TRUE(a.main().visible);
  EXPECT_TRUE(a.main().focused);
  auto scripts = a.f.backend().scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].label, "main");
  EXPECT_EQ(scripts[0].script, ball_action_script(BallAction::Search));
  EXPECT_TRUE(a.f.backend().navigations().empty()) << "the page decides, not the shell";
}

// This page gets neither script nor navigation, so the action goes no further than raising the
// window. Sending it from `ball` also shows that the ring is not the sole permitted sender.
TEST(BallQuickActions, TheStartPageIsOnlyBroughtForward) {
  Actions a("app://localhost/index.html");
  ASSERT_EQ(testing::answer(a.action("dial", "ball")), "null");
  EXPECT_FALSE(a.main().minimized);
  EXPECT_TRUE(a.main().focused);
  EXPECT_TRUE(a.f.backend().scripts().empty());
  EXPECT_TRUE(a.f.backend().navigations().empty());
}

TEST(BallQuickActions, FilesOpensTheFileManagerAndLeavesMainAlone) {
  Actions a(portal_url("/home"));
  // The index counts as open, so the file manager only needs its window.
  a.f.app().manage(std::make_shared<files::FileDatabase>());
  ASSERT_EQ(testing::answer(a.action("files")), "null");
  EXPECT_FALSE(a.ring_open());
  // The window is not expected as soon as the command answers, so the test pumps until it appears.
  ASSERT_TRUE(a.f.backend().pump_until([&] { return a.f.backend().window("files").has_value(); }));
  EXPECT_TRUE(a.main().minimized);
  EXPECT_TRUE(a.f.backend().scripts().empty());
}

TEST(BallQuickActions, UnknownActionsAreRefusedBeforeAnythingHappens) {
  Actions a(portal_url("/home"));
  // Ids must match exactly: a capital letter, an underscore in place of the hyphen, a trailing
  // space and the empty string are each refused.
  for (const char* id : {"Search", "", "new_message", "files "}) {
    EXPECT_EQ(a.action(id).error(), "unknown action") << id;
  }
  // The id is checked before the ring is closed or `main` is raised, so a refused action leaves
  // both as they were.
  EXPECT_TRUE(a.ring_open());
  EXPECT_TRUE(a.main().minimized);
  // A missing key fails earlier than an unknown id, while the arguments are read, and so has a
  // different message.
  EXPECT_EQ(a.f.invoke("ball", "ball_action", nlohmann::json::object()).error(),
            "invalid args `action` for command `ball_action`: command ball_action missing "
            "required key action");
  // `Search` would be refused as an id as well. That the window error wins shows the sender is
  // checked before the action.
  EXPECT_EQ(a.f.invoke("main", "ball_action", {{"action", "Search"}}).error(),
            "not available in window main");
  EXPECT_EQ(a.f.invoke("main", "ball_open_main").error(), "not available in window main");
}

TEST(BallQuickActions, OpenMainClosesTheRingAndBringsMainForward) {
  for (const char* from : {"ball", "ball-menu"}) {
    Actions a(portal_url("/home"));
    // Hidden on top of minimized, so the command has to undo both states before the window can be
    // seen.
    ASSERT_TRUE(a.f.app().get_window("main")->hide());
    ASSERT_EQ(testing::answer(a.f.call(from, "ball_open_main")), "null") << from;
    EXPECT_FALSE(a.ring_open()) << from;
    EXPECT_FALSE(a.main().minimized) << from;
    EXPECT_TRUE(a.main().visible) << from;
    EXPECT_TRUE(a.main().focused) << from;
    EXPECT_TRUE(a.f.backend().scripts().empty()) << from;
  }
}

}  // namespace
}  // namespace diver::ball
