// Window modes: the frame maths, the switch, and the two threads that wait for the window,
// driven by the fake clock.
#include "mode/mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/store.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::mode {
namespace {

using namespace std::chrono_literals;

// Without a monitor list the work area serves as the only monitor. The case for an empty list
// therefore has to build `ScreenMetrics` directly.
ScreenMetrics metrics(windows::Rect area, Size decoration = {},
                      std::vector<windows::Rect> monitors = {}) {
  if (monitors.empty()) monitors.push_back(area);
  return ScreenMetrics{decoration, area, std::move(monitors)};
}

// The frame's size is that of the content, while the centring counts the decoration as well: x is
// 100 + (1920 - 480 - 16) / 2 = 812 and y is 20 + (1040 - 760 - 39) / 2 = 140.5. The half pixel is
// kept at this stage.
TEST(SignInFrame, CentresTheOuterFrameInTheWorkArea) {
  EXPECT_EQ(compute_sign_in_frame(metrics({100, 20, 1920, 1040}, {16, 39})),
            (windows::Frame{100 + (1920 - 480 - 16) / 2.0, 20 + (1040 - 760 - 39) / 2.0, 480, 760,
                            false}));
}

// 760 plus 39 of decoration does not fit into 700, so the height shrinks to 700 - 39 = 661 and the
// top sits at the area's own 30.
TEST(SignInFrame, ALowWorkAreaGivesAShorterFrameAtItsTop) {
  EXPECT_EQ(compute_sign_in_frame(metrics({0, 30, 1280, 700}, {0, 39})),
            (windows::Frame{(1280 - 480) / 2.0, 30, 480, 661, false}));
}

// `stored` is the remembered frame, or nullopt when there is none; `metrics` gives the screen it
// has to come back to.
struct AppFrameCase {
  const char* name;
  ScreenMetrics metrics;
  std::optional<windows::Frame> stored;
  AppFrame expected;
};

// Falling back means 1440 x 900, centred: (2560 - 1440) / 2 = 560 and (1400 - 900) / 2 = 250. A
// smaller area is filled, less the decoration: 1280 - 16 = 1264 and 680 - 39 = 641. A stored frame
// is given up for this when it has no width, when a coordinate reaches 100000, or when it shows
// too little on a monitor, as with x = 1800 on a 1920 wide one, where only 120 pixels overlap.
class AppFrameMaths : public ::testing::TestWithParam<AppFrameCase> {};

TEST_P(AppFrameMaths, RestoresOrFallsBack) {
  EXPECT_EQ(compute_app_frame(GetParam().metrics, GetParam().stored), GetParam().expected);
}

// The second monitor begins at x = 1920, so a stored frame at x = 2000 belongs to it. Maximized
// there, its restore frame is the monitor less 20 on each side: x 1940, y 20, 1280 - 40 = 1240
// wide and 720 - 40 = 680 high.
const std::vector<windows::Rect> kTwoMonitors{{0, 0, 1920, 1040}, {1920, 0, 1280, 720}};

// A usable frame grows to at least 900 x 600 and is pushed inside with its decoration: 1920 - 1000
// - 16 = 904 and 1040 - 700 - 39 = 301. A maximized one is capped at 1440 x 900 and centred: (2560
// - 1440 - 10) / 2 = 555 and (1400 - 900 - 30) / 2 = 235. With no monitors known the position is
// taken as stored, even -5000, and only the minimum size applies.
INSTANTIATE_TEST_SUITE_P(Cases, AppFrameMaths,
                         ::testing::Values(AppFrameCase{"DefaultCentredOnALargeArea",
                                                        metrics({0, 0, 2560, 1400}),
                                                        std::nullopt,
                                                        {560, 250, 1440, 900, false}},
                                           AppFrameCase{"DefaultFillsASmallArea",
                                                        metrics({0, 0, 1280, 680}),
                                                        std::nullopt,
                                                        {0, 0, 1280, 680, false}},
                                           AppFrameCase{"DefaultLessTheDecoration",
                                                        metrics({0, 0, 1280, 680}, {16, 39}),
                                                        std::nullopt,
                                                        {0, 0, 1264, 641, false}},
                                           AppFrameCase{"StoredBeyondEveryMonitor",
                                                        metrics({0, 0, 2560, 1400}),
                                                        windows::Frame{50000, 0, 1000, 800},
                                                        {560, 250, 1440, 900, false}},
                                           AppFrameCase{"StoredWithoutWidth",
                                                        metrics({0, 0, 2560, 1400}),
                                                        windows::Frame{10, 10, 0, 800},
                                                        {560, 250, 1440, 900, false}},
                                           AppFrameCase{"StoredAtTheLimit",
                                                        metrics({0, 0, 2560, 1400}),
                                                        windows::Frame{100000, 10, 1000, 800},
                                                        {560, 250, 1440, 900, false}},
                                           AppFrameCase{"StoredOverlappingTooLittle",
                                                        metrics({0, 0, 1920, 1040}),
                                                        windows::Frame{1800, 100, 1000, 800},
                                                        {240, 70, 1440, 900, false}},
                                           AppFrameCase{"StoredComesBack",
                                                        metrics({0, 0, 1920, 1040}),
                                                        windows::Frame{100, 50, 1000, 800},
                                                        {100, 50, 1000, 800, false}},
                                           AppFrameCase{"StoredTooSmallGrows",
                                                        metrics({0, 0, 1920, 1040}),
                                                        windows::Frame{100, 50, 800, 500},
                                                        {100, 50, 900, 600, false}},
                                           AppFrameCase{"StoredPartlyOffIsPushedInside",
                                                        metrics({0, 0, 1920, 1040}, {16, 39}),
                                                        windows::Frame{1500, 900, 1000, 700},
                                                        {904, 301, 1000, 700, false}},
                                           AppFrameCase{
                                               "StoredMaximizedOnItsMonitor",
                                               metrics({0, 0, 1920, 1040}, {0, 0}, kTwoMonitors),
                                               windows::Frame{2000, 100, 1000, 500, true},
                                               {1940, 20, 1240, 680, true}},
                                           AppFrameCase{"StoredMaximizedCappedAndCentred",
                                                        metrics({0, 0, 2560, 1400}, {10, 30}),
                                                        windows::Frame{0, 0, 2560, 1400, true},
                                                        {555, 235, 1440, 900, true}},
                                           AppFrameCase{"NoMonitorsTrustsTheStoredFrame",
                                                        ScreenMetrics{{}, {0, 0, 1440, 900}, {}},
                                                        windows::Frame{-5000, 7, 800, 700},
                                                        {-5000, 7, 900, 700, false}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An app with a store in a temporary folder, window `main` and the mode state.
class ModeTest : public ::testing::Test {
 protected:
  // The store writes to a real file, so tests can check what reaches the disk. Leave the state out
  // for the tests of a program start, or to see a switch without it; `state_` is then null and
  // must not be used.
  void start(WindowMode mode, bool register_state = true) {
    store::Stored stored;
    stored.last_mode = mode;
    app_.app().manage(std::make_shared<store::Store>(file(), stored));
    if (register_state) {
      auto state = std::make_shared<WindowModeState>();
      state->mode = mode;
      app_.app().manage(state);
      state_ = state;
    }
    main_ = app_.open("main", testing::portal_url());
    app_.fake().pump();
  }
  std::filesystem::path file() const { return dir_ / "desktop-state.json"; }
  shell::FakeBackend::FakeWindow main() { return *app_.fake().window("main"); }
  shell::FakeClock& clock() { return app_.fake().fake_clock(); }
  // Waits for the window thread's post without running it.
  bool wait_for_post() {
    // The limit runs on the real clock, so a thread that fails to post ends the wait with false
    // after 10 s, whatever the fake clock says.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app_.fake().queued() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  testing::TempDir dir_;
  testing::FakeApp app_;
  std::optional<shell::Window> main_;
  std::shared_ptr<WindowModeState> state_;
};

// The sizes identify which frame is in force: 480 x 760 for the sign-in, 1440 x 900 for the app
// mode with nothing to restore. An untouched window has 800 x 600.
const shell::PhysicalSize kSignInSize{480, 760};
const shell::PhysicalSize kDefaultAppSize{1440, 900};

TEST_F(ModeTest, TheCurrentModeChangesNothing) {
  start(WindowMode::App);
  apply_window_mode(app_.app(), WindowMode::App);
  // The file appears with the first save, so its absence shows that nothing was written; the
  // generation of 0 shows that no switch was counted.
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(state_->generation, 0u);
  EXPECT_EQ(main().size, (shell::PhysicalSize{800, 600}));
}

TEST_F(ModeTest, WithoutTheStateNothingChanges) {
  start(WindowMode::App, /*register_state=*/false);
  apply_window_mode(app_.app(), WindowMode::Auth);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(main().size, (shell::PhysicalSize{800, 600}));
}

TEST_F(ModeTest, SignInKeepsTheAppFrameAndAppliesTheSmallFrame) {
  start(WindowMode::App);
  ASSERT_TRUE(main_->set_size({1000, 700}));
  ASSERT_TRUE(main_->set_position({30, 40}));
  // Minimizing comes last, after the window has a size and position that could otherwise have been
  // kept.
  ASSERT_TRUE(main_->minimize());
  apply_window_mode(app_.app(), WindowMode::Auth);
  EXPECT_EQ(state_->generation, 1u);
  EXPECT_EQ(state_->mode, WindowMode::Auth);
  // Read back from the folder and not from the store's memory, so this checks the saved file.
  auto stored = store::read_desktop_state(dir_.path()).document;
  EXPECT_EQ(stored.last_mode, WindowMode::Auth);
  // Minimized, the window's frame is not worth keeping.
  EXPECT_FALSE(stored.main_frame);
  EXPECT_EQ(main().size, kSignInSize);
  // Centred as in a 1920 x 1040 area without decoration: (1920 - 480) / 2 = 720 and (1040 - 760) /
  // 2 = 140.
  EXPECT_EQ(main().position, (shell::PhysicalPosition{720, 140}));
  EXPECT_FALSE(main().resizable);
  EXPECT_FALSE(main().min_size);
  EXPECT_FALSE(main().minimized) << "a hidden window comes back for the sign-in";
  EXPECT_TRUE(main().visible);
}

// The switch to sign-in saves the frame before shrinking the window, and the switch back reads it.
// Saved in the other order, the app mode would come back from 480 x 760. Each real switch adds one
// to the generation, hence 2 at the end.
TEST_F(ModeTest, AppRestoresTheFrameKeptAtTheSwitchToSignIn) {
  start(WindowMode::App);
  ASSERT_TRUE(main_->set_size({1000, 700}));
  ASSERT_TRUE(main_->set_position({30, 40}));
  apply_window_mode(app_.app(), WindowMode::Auth);
  EXPECT_EQ(store::read_store(*store::store_state(app_.app())).main_frame,
            (windows::Frame{30, 40, 1000, 700, false}));
  apply_window_mode(app_.app(), WindowMode::App);
  EXPECT_EQ(state_->generation, 2u);
  EXPECT_EQ(main().size, (shell::PhysicalSize{1000, 700}));
  EXPECT_EQ(main().position, (shell::PhysicalPosition{30, 40}));
  EXPECT_TRUE(main().resizable);
  EXPECT_EQ(main().min_size, (shell::PhysicalSize{900, 600}));
  EXPECT_EQ(store::read_desktop_state(dir_.path()).document.last_mode, WindowMode::App);
}

// The mode and its saved copy do not depend on the window's obedience: a refused size leaves both
// at the new mode.
TEST_F(ModeTest, ARefusedRequestLeavesTheModeChanged) {
  start(WindowMode::Auth);
  app_.fake().set_failure("set_size", "refused");
  apply_window_mode(app_.app(), WindowMode::App);
  EXPECT_EQ(state_->mode, WindowMode::App);
  EXPECT_EQ(store::read_desktop_state(dir_.path()).document.last_mode, WindowMode::App);
}

TEST_F(ModeTest, LeavingFullScreenAppliesTheSignInFrameAfterTheLongestWait) {
  start(WindowMode::App);
  ASSERT_TRUE(main_->set_fullscreen(true));
  // Taken before the switch, because the thread it starts may move the fake clock while the test
  // is still going on.
  const auto switched = clock().now();
  apply_window_mode(app_.app(), WindowMode::Auth);
  EXPECT_FALSE(main().fullscreen);
  EXPECT_NE(main().size, kSignInSize) << "deferred until the window has settled";
  // With no resize ever recorded, the thread has no quiet period to recognise and waits out its
  // full 3 s before posting the frame.
  ASSERT_TRUE(app_.fake().pump_until([&] { return main().size == kSignInSize; }));
  EXPECT_GE(clock().now() - switched, 3s);
}

TEST_F(ModeTest, LeavingFullScreenAppliesTheSignInFrameOnceResizingWasQuiet) {
  start(WindowMode::App);
  ASSERT_TRUE(main_->set_fullscreen(true));
  const auto switched = clock().now();
  {
    // The lock is needed because the switch starts a thread that works with `last_resize` as well.
    std::lock_guard lock(state_->mutex);
    state_->last_resize = switched + 1s;  // the window settles a second after the switch
  }
  apply_window_mode(app_.app(), WindowMode::Auth);
  ASSERT_TRUE(app_.fake().pump_until([&] { return main().size == kSignInSize; }));
  // The last resize lies 1 s after the switch and 250 ms of quiet must follow it, so the frame is
  // due from 1250 ms on and well before the 3 s limit.
  EXPECT_GE(clock().now() - switched, 1250ms);
  EXPECT_LT(clock().now() - switched, 3s);
}

TEST_F(ModeTest, SwitchingBackBeforeTheDeferredFrameCancelsIt) {
  start(WindowMode::App);
  ASSERT_TRUE(main_->set_fullscreen(true));
  apply_window_mode(app_.app(), WindowMode::Auth);
  // The sign-in frame must be queued but not yet run when the mode goes back. The later pump then
  // executes a job from an outdated switch, which has to leave the window alone; otherwise it
  // would end at 480 x 760.
  ASSERT_TRUE(wait_for_post());
  apply_window_mode(app_.app(), WindowMode::App);
  app_.fake().pump();
  EXPECT_EQ(main().size, kDefaultAppSize);
}

// No pump follows the call, so the window must be shown and focused by the call itself. Its 800 x
// 600 is left alone, and the mode can be read afterwards although the test registered no state.
TEST_F(ModeTest, AStartInTheAppModeShowsAtOnce) {
  start(WindowMode::App, /*register_state=*/false);
  ASSERT_TRUE(main_->hide());
  ASSERT_TRUE(apply_window_mode_at_start(app_.app(), *main_));
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().focused);
  EXPECT_EQ(main().size, (shell::PhysicalSize{800, 600}));
  EXPECT_EQ(current_window_mode(app_.app()), WindowMode::App);
}

// The frame from before the shrinking is saved, so a later switch to the app mode has something to
// restore. Showing is left to a thread that waits for the sign-in frame, hence the pumping for
// visible and focused.
TEST_F(ModeTest, AFirstStartRemembersTheFrameAndShowsOnceTheSignInFrameIsReached) {
  start(WindowMode::Auth, /*register_state=*/false);
  ASSERT_TRUE(main_->set_size({1440, 900}));
  ASSERT_TRUE(main_->hide());
  ASSERT_TRUE(apply_window_mode_at_start(app_.app(), *main_));
  EXPECT_EQ(store::read_desktop_state(dir_.path()).document.main_frame,
            (windows::Frame{0, 0, 1440, 900, false}));
  EXPECT_EQ(main().size, kSignInSize);
  ASSERT_TRUE(app_.fake().pump_until([&] { return main().visible && main().focused; }));
}

// Here the order is reversed: the window is visible when the call returns, and the small frame
// arrives only through the pumped queue.
TEST_F(ModeTest, AStartInFullScreenShowsAtOnceAndDefersTheFrame) {
  start(WindowMode::Auth, /*register_state=*/false);
  ASSERT_TRUE(main_->set_fullscreen(true));
  ASSERT_TRUE(main_->hide());
  ASSERT_TRUE(apply_window_mode_at_start(app_.app(), *main_));
  EXPECT_TRUE(main().visible);
  ASSERT_TRUE(app_.fake().pump_until([&] { return main().size == kSignInSize; }));
}

TEST_F(ModeTest, TheShowThreadGivesUpAfterItsLongestWait) {
  start(WindowMode::Auth);
  ASSERT_TRUE(main_->hide());
  const auto began = clock().now();
  // Written by the waiter and polled by the test thread, hence atomic.
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    // The window is never moved to this frame, so the thread cannot see it reached and has to stop
    // at its limit of 1500 ms. It shows the window all the same, since a hidden window would leave
    // the user with nothing.
    window_show_thread_body(*main_, windows::Frame{500, 500, 480, 760, false});
    done = true;
  });
  // The result is kept and checked only after the join: a failed ASSERT here would return with the
  // thread still joinable, and destroying it would terminate the program.
  bool ended = app_.fake().pump_until([&] { return done.load(); });
  waiter.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(main().visible);
  EXPECT_GE(clock().now() - began, 1500ms);
}

}  // namespace
}  // namespace diver::mode
