// The main window's events, the menu items and the ball shortcut, wired as the program wires
// them, on the fake backend.
#include <gtest/gtest.h>

#include "ball/shell_link.h"
#include "ball/state.h"
#include "context/permissions.h"
#include "menu/menu_events.h"
#include "menu/zoom.h"
#include "menu/zoom_steps.h"
#include "mode/mode.h"
#include "store/store.h"
#include "support/fake_app.h"
#include "updates/updates.h"

namespace diver::menu {
namespace {

// `current` need not be one of the zoom steps; the cases also start from values between, below and
// just beside them.
struct ZoomCase {
  double current;
  ZoomDirection direction;
  double expected;
};

class ZoomStep : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomStep, MovesOneStepWithinTheTolerance) {
  EXPECT_DOUBLE_EQ(next_zoom_factor(GetParam().current, GetParam().direction), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoomStep,
                         ::testing::Values(ZoomCase{1.0, ZoomDirection::Up, 1.1},
                                           ZoomCase{2.0, ZoomDirection::Up, 2.0},
                                           ZoomCase{0.5, ZoomDirection::Down, 0.5},
                                           ZoomCase{0.67, ZoomDirection::Down, 0.5},
                                           ZoomCase{0.9995, ZoomDirection::Up, 1.1},
                                           ZoomCase{1.3, ZoomDirection::Up, 1.5},
                                           ZoomCase{1.3, ZoomDirection::Down, 1.25},
                                           ZoomCase{0.1, ZoomDirection::Up, 0.5},
                                           ZoomCase{1.75, ZoomDirection::Reset, 1.0}));

// The program's handlers on a fake backend, with the states the setup step registers.
class Events : public ::testing::Test {
 protected:
  // `fake_` is a plain pointer taken before the backend is moved into the app, which owns it from
  // then on; it is valid only as long as `app_` holds that app. The two handlers are the real
  // ones, so raised events and clicks run the program's code.
  Events() {
    shell::Builder builder;
    builder.on_window_event(on_main_window_event).on_menu_event(on_menu_event);
    auto backend = std::make_unique<shell::FakeBackend>();
    fake_ = backend.get();
    app_.emplace(*builder.build(std::move(backend), context::build_permission_tables()));
    app().manage(std::make_shared<Zoom>());
    app().manage(std::make_shared<updates::Updates>());
  }
  ~Events() override { app().shutdown(); }

  // Every state is registered before `main` opens, because the handlers look their states up
  // through the app. The ball's enabled flag goes into both the store and the ball record, so the
  // two agree at the start. The store is given no file.
  void start(mode::WindowMode mode, bool ball_enabled, bool with_ball = true) {
    store::Stored stored;
    stored.ball.enabled = ball_enabled;
    app().manage(std::make_shared<store::Store>(std::nullopt, stored));
    auto state = std::make_shared<mode::WindowModeState>();
    state->mode = mode;
    app().manage(state);
    mode_ = state;
    if (with_ball) {
      ball::BallRecord record;
      record.enabled = ball_enabled;
      ball_ = std::make_shared<ball::Ball>(record);
      ball::register_ball(app(), ball_);
    }
    open("main", "app://localhost/index.html");
  }
  // Pumping before returning runs whatever the creation queued, so a test starts with an empty
  // queue.
  shell::Window open(const std::string& label, const std::string& url) {
    shell::WindowOptions options;
    options.label = label;
    options.url = shell::WebviewUrl::external(url);
    auto window = app().create_window(std::move(options));
    EXPECT_TRUE(window);
    fake_->pump();
    return *window;
  }
  // Runs `action` inside the event loop; the loop's exit code, or 42 when nothing ended it.
  int exit_code_of(const std::function<void()>& action) {
    // The first exit request wins.
    return fake_->run_loop([&] {
      // An exit asked for by `action` comes before the 42 and so decides the code; 42 therefore
      // means that the action let the application go on.
      action();
      app().exit(42);
    });
  }
  shell::App& app() { return *app_; }
  // Returns a copy of the window's record at this moment, so call it again after each action. The
  // label must belong to an open window, since the optional is dereferenced unchecked.
  shell::FakeBackend::FakeWindow window(const std::string& label) { return *fake_->window(label); }
  // Reads the factor remembered for the label, not the one shown by the window. 0 stands for no
  // entry, which the tests can tell apart from a recorded 1.0.
  double zoom_of(const std::string& label) {
    auto zoom = app().state<Zoom>();
    std::lock_guard lock(zoom->mutex);
    auto found = zoom->factors.find(label);
    return found == zoom->factors.end() ? 0 : found->second;
  }

  shell::FakeBackend* fake_ = nullptr;
  std::optional<shell::App> app_;
  std::shared_ptr<mode::WindowModeState> mode_;
  std::shared_ptr<ball::Ball> ball_;
};

TEST_F(Events, ClosingMainInTheAppModeWithTheBallOnHidesIt) {
  start(mode::WindowMode::App, true);
  // False from `user_close` means the close was refused, so the window still exists afterwards and
  // is merely hidden.
  int code = exit_code_of([&] { EXPECT_FALSE(fake_->user_close("main")); });
  EXPECT_EQ(code, 42) << "the application goes on";
  ASSERT_TRUE(fake_->window("main"));
  EXPECT_FALSE(window("main").visible);
}

struct CloseCase {
  const char* name;
  mode::WindowMode mode;
  bool ball_enabled;
};

// Hiding needs both the app mode and an enabled ball. Each case takes away one of the two, and
// closing then ends the application with code 0.
class ClosingMainEnds : public Events, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingMainEnds, TheApplicationWithZero) {
  start(GetParam().mode, GetParam().ball_enabled);
  EXPECT_EQ(exit_code_of([&] { fake_->user_close("main"); }), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingMainEnds,
    ::testing::Values(CloseCase{"SignInWithTheBallOn", mode::WindowMode::Auth, true},
                      CloseCase{"AppModeWithTheBallOff", mode::WindowMode::App, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Events, OtherWindowsCloseWithoutEndingTheApplication) {
  // In this mode closing `main` would end the application, so 42 shows that the handler looks at
  // the label.
  start(mode::WindowMode::Auth, true);
  open("files", "app://localhost/files.html");
  EXPECT_EQ(exit_code_of([&] { EXPECT_TRUE(fake_->user_close("files")); }), 42);
}

TEST_F(Events, AResizeOfMainIsTimedByTheClock) {
  start(mode::WindowMode::App, true);
  // `last_resize` starts empty. The resize of `files` must leave it so, and the one of `main` must
  // store the clock's present reading, moved 5 s on from the start.
  fake_->fake_clock().advance(std::chrono::seconds(5));
  fake_->raise_window_event({.label = "files", .kind = shell::WindowEvent::Kind::Resized});
  fake_->pump();
  EXPECT_FALSE(mode_->last_resize);
  fake_->raise_window_event({.label = "main", .kind = shell::WindowEvent::Kind::Resized});
  fake_->pump();
  EXPECT_EQ(mode_->last_resize, fake_->fake_clock().now());
}

TEST_F(Events, ZoomFollowsTheFocusedWindowAndRemembersByLabel) {
  start(mode::WindowMode::App, true);
  auto files = open("files", "app://localhost/files.html");
  ASSERT_TRUE(files.set_focus());
  fake_->click_menu_item("zoom-in");
  EXPECT_DOUBLE_EQ(window("files").zoom, 1.1);
  EXPECT_DOUBLE_EQ(window("main").zoom, 1.0);

  // Closed and opened again, the file manager's next step starts from its last factor.
  ASSERT_TRUE(fake_->user_close("files"));
  files = open("files", "app://localhost/files.html");
  ASSERT_TRUE(files.set_focus());
  fake_->click_menu_item("zoom-in");
  // Had the factor been lost with the window, the step would start from 1.0 and give 1.1 here.
  EXPECT_DOUBLE_EQ(window("files").zoom, 1.25);

  ASSERT_TRUE(fake_->user_close("files"));
  // Guards the premise of the next click: closing `files` did not hand the focus to `main`, so the
  // zoom has to fall back to it. Its own factor is still 1.0, and one step down is 0.9.
  ASSERT_FALSE(window("main").focused);
  fake_->click_menu_item("zoom-out");
  EXPECT_DOUBLE_EQ(window("main").zoom, 0.9) << "with nothing focused, main";
}

TEST_F(Events, ARefusedZoomKeepsTheLastAcceptedFactor) {
  start(mode::WindowMode::App, true);
  fake_->click_menu_item("zoom-in");
  // While `set_zoom` fails, the second click must not record 1.25. The third then steps from 1.1
  // to 1.25; a factor recorded too early would have taken it to 1.5.
  fake_->set_failure("set_zoom", "refused");
  fake_->click_menu_item("zoom-in");
  EXPECT_DOUBLE_EQ(zoom_of("main"), 1.1);
  fake_->set_failure("set_zoom", std::nullopt);
  fake_->click_menu_item("zoom-in");
  EXPECT_DOUBLE_EQ(zoom_of("main"), 1.25);
}

// Without an entry `zoom_of` gives 0, so 1.0 proves that the reset wrote one.
TEST_F(Events, ResetRecordsOneEvenWhenNeverZoomed) {
  start(mode::WindowMode::App, true);
  fake_->click_menu_item("zoom-reset");
  EXPECT_DOUBLE_EQ(zoom_of("main"), 1.0);
}

TEST_F(Events, PeekAndAlwaysOnTopSwitchAndAreSaved) {
  start(mode::WindowMode::App, true);
  open("ball", "app://localhost/ball.html");
  open("ball-menu", "app://localhost/ball-menu.html");
  // Both windows begin on top, so the click has something to change on `ball` and something to
  // leave alone on `ball-menu`.
  ASSERT_TRUE(app().get_window("ball")->set_always_on_top(true));
  ASSERT_TRUE(app().get_window("ball-menu")->set_always_on_top(true));

  fake_->click_menu_item("ball-peek");
  fake_->click_menu_item("ball-always-on-top");
  // A switch has to reach three places: the live ball record, the store and, for always-on-top,
  // the ball window. Both flags are on in a new record, so a single click turns them off.
  EXPECT_FALSE(ball::lock_ball(*ball_)->peek);
  EXPECT_FALSE(ball::lock_ball(*ball_)->always_on_top);
  auto stored = store::read_store(*store::store_state(app()));
  EXPECT_FALSE(stored.ball.peek);
  EXPECT_FALSE(stored.ball.always_on_top);
  EXPECT_FALSE(window("ball").always_on_top);
  EXPECT_TRUE(window("ball-menu").always_on_top) << "the ring keeps its own setting";

  fake_->click_menu_item("ball-peek");
  EXPECT_TRUE(store::read_store(*store::store_state(app())).ball.peek);
}

TEST_F(Events, CustomizeNavigatesOnlyAPortalPage) {
  start(mode::WindowMode::App, true);
  // Minimized first, so that bringing the window forward shows even when no navigation follows.
  ASSERT_TRUE(app().get_window("main")->minimize());
  fake_->click_menu_item("ball-customize");
  EXPECT_FALSE(window("main").minimized) << "brought forward";
  EXPECT_TRUE(fake_->navigations().empty()) << "the start page is not navigated";

  ASSERT_TRUE(app().get_window("main")->navigate(testing::portal_url("/home")));
  // Drops the records made so far, including any left by the navigation just above, so exactly one
  // entry can come from the click.
  fake_->clear_records();
  fake_->click_menu_item("ball-customize");
  ASSERT_EQ(fake_->navigations().size(), 1u);
  EXPECT_EQ(fake_->navigations()[0].url, testing::portal_url("/profile#desktop-app"));
}

TEST_F(Events, MenuItemsForTheMainWindowAndTheBall) {
  start(mode::WindowMode::App, true);
  fake_->click_menu_item("minimize-to-ball");
  EXPECT_FALSE(window("main").visible);
  fake_->click_menu_item("show-main");
  EXPECT_TRUE(window("main").visible);
  // `ball-enabled` toggles, so two clicks return to on, while `ball-disable` goes only one way.
  // The last state is read from the store to show that the change is kept there too.
  fake_->click_menu_item("ball-enabled");
  EXPECT_FALSE(ball::lock_ball(*ball_)->enabled);
  fake_->click_menu_item("ball-enabled");
  EXPECT_TRUE(ball::lock_ball(*ball_)->enabled);
  fake_->click_menu_item("ball-disable");
  EXPECT_FALSE(store::read_store(*store::store_state(app())).ball.enabled);
  fake_->click_menu_item("Ball-Quit");  // ids compare exactly
  EXPECT_TRUE(fake_->window("main"));
  // The quit item runs inside the loop because its effect is the exit code: 0 from the item, or 42
  // had it done nothing.
  EXPECT_EQ(exit_code_of([&] { fake_->click_menu_item("ball-quit"); }), 0);
}

// A press chooses by the state of `main`: visible and focused, it is hidden; hidden or behind
// another window, it is shown and focused. The release that follows each press must be ignored, or
// it would undo the toggle.
TEST_F(Events, TheShortcutTogglesTheMainWindow) {
  start(mode::WindowMode::App, true);
  auto main = *app().get_window("main");
  // The focus is needed for the hiding branch; a visible window without it would be brought
  // forward instead.
  ASSERT_TRUE(main.set_focus());
  on_ball_shortcut(app(), ShortcutState::Released);
  EXPECT_TRUE(window("main").visible) << "the release does nothing";

  on_ball_shortcut(app(), ShortcutState::Pressed);
  EXPECT_FALSE(window("main").visible) << "hidden to the ball";
  on_ball_shortcut(app(), ShortcutState::Pressed);
  EXPECT_TRUE(window("main").visible);
  EXPECT_TRUE(window("main").focused);

  open("files", "app://localhost/files.html");
  ASSERT_TRUE(app().get_window("files")->set_focus());
  on_ball_shortcut(app(), ShortcutState::Pressed);
  EXPECT_TRUE(window("main").focused) << "visible but behind: brought forward";
}

// In the sign-in mode the same press minimizes instead of hiding, so the window stays visible in
// the backend's terms.
TEST_F(Events, TheShortcutMinimizesInTheSignInMode) {
  start(mode::WindowMode::Auth, true);
  ASSERT_TRUE(app().get_window("main")->set_focus());
  on_ball_shortcut(app(), ShortcutState::Pressed);
  EXPECT_TRUE(window("main").minimized);
  EXPECT_TRUE(window("main").visible);
}

}  // namespace
}  // namespace diver::menu
