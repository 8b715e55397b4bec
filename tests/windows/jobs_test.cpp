// The window jobs other subsystems post: hiding to the ball, the ball's switch, a portal page
// in the main window and closing the calling window.
#include "main_thread/jobs.h"

#include <gtest/gtest.h>

#include "ball/shell_link.h"
#include "ball/state.h"
#include "mode/mode.h"
#include "store/store.h"
#include "support/fake_app.h"

namespace diver::windows {
namespace {

// Gives the fake application a store without saved values and a window mode of App before each
// test. Windows are left to the tests, because some need none or a particular address.
class Jobs : public ::testing::Test {
 protected:
  Jobs() {
    app_.app().manage(std::make_shared<store::Store>(std::nullopt, store::Stored{}));
    auto mode = std::make_shared<mode::WindowModeState>();
    mode->mode = mode::WindowMode::App;
    app_.app().manage(mode);
  }
  // Returns a copy of the window's state at this moment, so call it again after a job to see the
  // effect. The label must belong to an open window, since the lookup result is dereferenced
  // unchecked.
  shell::FakeBackend::FakeWindow window(const std::string& label) {
    return *app_.fake().window(label);
  }
  testing::FakeApp app_;
};

// The page's own `open` function is tried first, and only a return of exactly true counts as
// handled. A missing function, another result or an exception leads to loading the address. Quotes
// in the address must come out escaped, or they would end the script's string early.
TEST(PortalPageScript, OffersTheDescriptorThenLoadsTheAddress) {
  EXPECT_EQ(
      main_thread::open_portal_page_script({{"view", "files"}}, "https://x.example/a?b=\"c\""),
      "(function(){var d={\"view\":\"files\"},h=window.__zuvevuRavudDesktop&&window."
      "__zuvevuRavudDesktop.open,ok=false;try{ok=typeof h==='function'&&h(d)===true}catch("
      "e){}if(!ok)window.location.assign(\"https://x.example/a?b=\\\"c\\\"\")})();");
}

TEST_F(Jobs, APortalPageOpensOnlyInAPortalPage) {
  // An app page is not a portal page: the job brings the window forward but runs no script and
  // answers false.
  app_.open("main", "app://localhost/index.html");
  ASSERT_TRUE(app_.app().get_window("main")->minimize());
  EXPECT_EQ(
      main_thread::open_portal_page_in_main_window(app_.app(), testing::portal_url("/files"), {}),
      false);
  EXPECT_FALSE(window("main").minimized) << "the main window came forward";
  EXPECT_TRUE(app_.fake().scripts().empty());

  ASSERT_TRUE(app_.app().get_window("main")->navigate(testing::portal_url("/home")));
  EXPECT_EQ(
      main_thread::open_portal_page_in_main_window(app_.app(), "https://elsewhere.example/", {}),
      false);
  EXPECT_EQ(main_thread::open_portal_page_in_main_window(app_.app(), testing::portal_url("/files"),
                                                         {{"id", 7}}),
            true);
  // One script in all, so the refused foreign address ran none.
  ASSERT_EQ(app_.fake().scripts().size(), 1u);
  EXPECT_NE(app_.fake().scripts()[0].script.find("var d={\"id\":7}"), std::string::npos);

  // With a fitting page and address, a script that cannot be run still makes the answer false.
  app_.fake().set_failure("eval", "refused");
  EXPECT_EQ(
      main_thread::open_portal_page_in_main_window(app_.app(), testing::portal_url("/files"), {}),
      false);
}

// No window is opened here, so the job has to cope with a failed lookup.
TEST_F(Jobs, WithoutAMainWindowNoPortalPageOpens) {
  EXPECT_EQ(
      main_thread::open_portal_page_in_main_window(app_.app(), testing::portal_url("/files"), {}),
      false);
}

TEST_F(Jobs, MinimizeToBallAndTheBallSwitch) {
  app_.open("main", testing::portal_url("/home"));
  // Both jobs act on the registered ball, so this comes before them.
  ball::register_ball(app_.app(), std::make_shared<ball::Ball>(ball::BallRecord{}));
  ASSERT_TRUE(main_thread::minimize_to_ball_job(app_.app()));
  EXPECT_FALSE(window("main").visible) << "hidden to the ball";

  auto reply = main_thread::set_ball_enabled_job(app_.app(), false);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (main_thread::BallSettingsReply{false, std::nullopt}));
  EXPECT_TRUE(window("main").visible) << "without the ball the window comes back";
}

TEST_F(Jobs, ClosingTheCallingWindowAsItsCloseButtonWould) {
  app_.open("update", "app://localhost/update.html");
  // The handle refers to the window by its label and outlives it, which is why the second call can
  // be made and answers false.
  shell::Webview caller(app_.app().core(), "update");
  EXPECT_TRUE(main_thread::close_calling_window_job(caller));
  EXPECT_FALSE(app_.fake().window("update"));
  EXPECT_FALSE(main_thread::close_calling_window_job(caller));
}

}  // namespace
}  // namespace diver::windows
