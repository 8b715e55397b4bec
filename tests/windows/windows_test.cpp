// Window helpers: measuring a frame, snapping to an edge, placing by a frame, and showing,
// hiding and the ball's switch as the main window sees them.
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mode/mode.h"
#include "store/store.h"
#include "support/fake_app.h"
#include "windows/ball_link.h"

namespace diver::windows {
namespace {

// Monitor and work area share the origin and the size, so a case varies only the scale and the
// extent.
shell::Monitor monitor(double scale, shell::PhysicalSize size = {4000, 3000}) {
  return shell::Monitor{.name = "M",
                        .position = {0, 0},
                        .size = size,
                        .work_area_position = {0, 0},
                        .work_area_size = size,
                        .scale_factor = scale};
}

// Position and size are physical pixels as given to the fake window; expected is the logical
// frame, and nullopt means that no frame may come back.
struct GeometryCase {
  const char* name;
  double scale;
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
  bool maximized = false;
  bool fullscreen = false;
  std::vector<std::string> failing;  // queries that fail
  std::optional<Frame> expected;
};

class WindowGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Each side and coordinate is divided by the scale: at 1.5 the window at 150, 75 with 1500 by 1200
// pixels measures as 100, 50 with 1000 by 800.
TEST_P(WindowGeometry, MeasuresInLogicalPixels) {
  const auto& c = GetParam();
  testing::FakeApp app;
  // The monitor is far wider than the largest position used, so the refusal at x = 100000 comes
  // from the coordinate itself and not from a window lying off the monitor.
  app.fake().set_monitors({monitor(c.scale, {300000, 300000})});
  auto window = app.open("main", testing::portal_url());
  ASSERT_TRUE(window.set_size(c.size));
  ASSERT_TRUE(window.set_position(c.position));
  if (c.maximized) {
    ASSERT_TRUE(window.maximize());
  }
  if (c.fullscreen) {
    ASSERT_TRUE(window.set_fullscreen(true));
  }
  // Failures are switched on only after the window is arranged, so that the setup calls above
  // still succeed and only the measuring meets them.
  for (const auto& operation : c.failing) app.fake().set_failure(operation, "refused");
  EXPECT_EQ(window_geometry(window), c.expected);
}

// The table fixes the limits: a zero side gives no frame, and 99999 is the last x taken while
// 100000 is refused. Maximized and full screen share one flag in the frame. A state query that
// fails counts as "no", so the other query can still set the flag, whereas a failed scale query
// leaves nothing to convert with and gives no frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowGeometry,
    ::testing::Values(
        GeometryCase{
            "Scaled", 1.5, {150, 75}, {1500, 1200}, false, false, {}, Frame{100, 50, 1000, 800}},
        GeometryCase{"ZeroWidth", 1.0, {0, 0}, {0, 800}, false, false, {}, std::nullopt},
        GeometryCase{"ZeroHeight", 1.0, {0, 0}, {800, 0}, false, false, {}, std::nullopt},
        GeometryCase{"FarAway", 1.0, {100000, 0}, {800, 600}, false, false, {}, std::nullopt},
        GeometryCase{
            "JustInside", 1.0, {99999, 0}, {800, 600}, false, false, {}, Frame{99999, 0, 800, 600}},
        GeometryCase{
            "Maximized", 1.0, {0, 0}, {800, 600}, true, false, {}, Frame{0, 0, 800, 600, true}},
        GeometryCase{
            "FullScreen", 1.0, {0, 0}, {800, 600}, false, true, {}, Frame{0, 0, 800, 600, true}},
        GeometryCase{"MaximizedQueryFailsFullScreenCounts",
                     1.0,
                     {0, 0},
                     {800, 600},
                     true,
                     true,
                     {"is_maximized"},
                     Frame{0, 0, 800, 600, true}},
        GeometryCase{"StateQueriesFail",
                     1.0,
                     {0, 0},
                     {800, 600},
                     true,
                     true,
                     {"is_maximized", "is_fullscreen"},
                     Frame{0, 0, 800, 600, false}},
        GeometryCase{"ScaleQueryFails",
                     1.0,
                     {0, 0},
                     {800, 600},
                     false,
                     false,
                     {"scale_factor"},
                     std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct EdgeCase {
  const char* name;
  Rect rect;
  Rect area;
  EdgeSnap expected;
};

class NearestEdge : public ::testing::TestWithParam<EdgeCase> {};

// The distances to the four edges are compared after clamping. On equal distances left wins over
// all others, and right and top each win over bottom.
TEST_P(NearestEdge, SnapsToTheNearestEdgeWithTiesInOrder) {
  EXPECT_EQ(nearest_edge(GetParam().rect, GetParam().area), GetParam().expected);
}

// Clamping comes first: x = -50 in an area starting at 100 becomes 100, at distance 0 from the
// left, and y = 950 becomes 1000 - 88 = 912. A rect 200 wide in an area 100 wide is put at x = 0,
// where its distance to the right is 100 - 200 = -100. That is the smallest of the four, so it
// snaps right, to x = -100.
INSTANTIATE_TEST_SUITE_P(Cases, NearestEdge,
                         ::testing::Values(EdgeCase{"CentreOfASquareGoesLeft",
                                                    {40, 40, 20, 20},
                                                    {0, 0, 100, 100},
                                                    {{0, 40, 20, 20}, store::BallEdge::Left}},
                                           EdgeCase{"RightAndBottomTieGoesRight",
                                                    {70, 70, 20, 20},
                                                    {0, 0, 100, 100},
                                                    {{80, 70, 20, 20}, store::BallEdge::Right}},
                                           EdgeCase{"TopAndBottomTieGoesTop",
                                                    {90, 40, 20, 20},
                                                    {0, 0, 200, 100},
                                                    {{90, 0, 20, 20}, store::BallEdge::Top}},
                                           EdgeCase{"MeasuredFromTheClampedRect",
                                                    {-50, 500, 88, 88},
                                                    {100, 0, 1000, 1000},
                                                    {{100, 500, 88, 88}, store::BallEdge::Left}},
                                           EdgeCase{"PartlyBelowGoesBottom",
                                                    {400, 950, 88, 88},
                                                    {0, 0, 1000, 1000},
                                                    {{400, 912, 88, 88}, store::BallEdge::Bottom}},
                                           EdgeCase{"WiderThanTheAreaIsMeasuredFromItsLeft",
                                                    {300, 10, 200, 20},
                                                    {0, 0, 100, 100},
                                                    {{-100, 10, 200, 20}, store::BallEdge::Right}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct FrameCase {
  const char* name;
  Rect frame;
  shell::PhysicalSize size;
  shell::PhysicalPosition position;
};

class SetWindowFrame : public ::testing::TestWithParam<FrameCase> {};

// The cases run on the fake's default monitor setup, where one logical pixel makes one physical
// pixel, so the numbers show rounding and clamping alone.
TEST_P(SetWindowFrame, RoundsAndClampsIntoPhysicalPixels) {
  testing::FakeApp app;
  auto window = app.open("ball", "app://localhost/ball.html");
  ASSERT_TRUE(set_window_frame(window, GetParam().frame));
  auto fake = app.fake().window("ball");
  EXPECT_EQ(fake->size, GetParam().size);
  EXPECT_EQ(fake->position, GetParam().position);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. A width of 0.4 rounds to 0 and is
// raised to 1, the smallest size. 3e9 does not fit a 32-bit coordinate and stops at 2147483647.
// NaN becomes 0, which a position keeps and a size raises to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetWindowFrame,
    ::testing::Values(FrameCase{"TinyWidth", {0, 0, 0.4, 10}, {1, 10}, {0, 0}},
                      FrameCase{"HalfRoundsUp", {0, 0, 2.5, 10}, {3, 10}, {0, 0}},
                      FrameCase{"NegativeHalfRoundsAway", {-2.5, 0, 10, 10}, {10, 10}, {-3, 0}},
                      FrameCase{"HugeX", {3e9, 0, 10, 10}, {10, 10}, {2147483647, 0}},
                      FrameCase{"NotANumber", {5, kNaN, kNaN, 10}, {1, 10}, {5, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The size is requested before the position and its refusal ends the call with the refusal's text,
// so the window is not left moved but unresized.
TEST(SetWindowFrameRefused, ARefusedSizeLeavesThePosition) {
  testing::FakeApp app;
  auto window = app.open("ball", "app://localhost/ball.html");
  ASSERT_TRUE(window.set_position({7, 8}));
  app.fake().set_failure("set_size", "refused");
  EXPECT_EQ(set_window_frame(window, {100, 100, 88, 88}), std::unexpected(std::string("refused")));
  EXPECT_EQ(app.fake().window("ball")->position, (shell::PhysicalPosition{7, 8}));
}

TEST(BuildAuxWindow, HiddenBorderlessTransparentWithoutFocusOrTaskbar) {
  testing::FakeApp app;
  auto built = build_aux_window(app.app(), "ball", "ball.html", 88, 88);
  ASSERT_TRUE(built);
  auto fake = app.fake().window("ball");
  ASSERT_TRUE(fake);
  EXPECT_EQ(fake->url, "app://localhost/ball.html");
  EXPECT_EQ(fake->title, "Diver");
  EXPECT_EQ(fake->size, (shell::PhysicalSize{88, 88}));
  EXPECT_FALSE(fake->visible);
  EXPECT_FALSE(fake->focused);
  EXPECT_FALSE(fake->decorations);
  EXPECT_FALSE(fake->resizable);
  EXPECT_TRUE(fake->skip_taskbar);
  EXPECT_TRUE(fake->options.transparent);
  EXPECT_FALSE(fake->options.shadow);
  EXPECT_FALSE(fake->options.maximizable);
  EXPECT_FALSE(fake->options.minimizable);
  // The ball's page may not leave the app's own pages.
  EXPECT_FALSE(app.fake().page_navigates("ball", testing::portal_url("/")));
  // The label is still taken by the window built above, so a second build under it has to fail.
  EXPECT_FALSE(build_aux_window(app.app(), "ball", "ball.html", 88, 88));
}

// Setup sits in start() and not in SetUp(), because tests need different stored settings and
// modes, and one needs no main window at all.
class MainWindowHelpers : public ::testing::Test {
 protected:
  void start(bool ball_enabled_stored, std::optional<mode::WindowMode> mode) {
    store::Stored stored;
    stored.ball.enabled = ball_enabled_stored;
    app_.app().manage(std::make_shared<store::Store>(std::nullopt, stored));
    // Without a mode the state is not registered at all, which is a different case from a
    // registered state holding some default.
    if (mode) {
      auto state = std::make_shared<mode::WindowModeState>();
      state->mode = *mode;
      app_.app().manage(std::move(state));
    }
    main_ = app_.open("main", testing::portal_url());
    app_.fake().pump();
  }
  // Returns a copy of the fake's record as it is now, so call it again after each action. It
  // dereferences the lookup, so start() must have opened the window.
  shell::FakeBackend::FakeWindow main() { return *app_.fake().window("main"); }

  testing::FakeApp app_;
  std::optional<shell::Window> main_;
};

struct HideCase {
  const char* name;
  bool ball_enabled;
  std::optional<mode::WindowMode> mode;
  bool hidden;  // else minimized
};

class HideMainWindow : public MainWindowHelpers, public ::testing::WithParamInterface<HideCase> {};

TEST_P(HideMainWindow, HidesToTheBallOnlyInTheAppModeWithTheBallOn) {
  const auto& c = GetParam();
  start(c.ball_enabled, c.mode);
  hide_main_window(app_.app());
  // One flag drives both checks: a hidden window is invisible and not minimized, a minimized one
  // still counts as visible.
  EXPECT_EQ(main().visible, !c.hidden);
  EXPECT_EQ(main().minimized, !c.hidden);
}

// Only the first case has both the ball on and the app mode. The others each lack one condition
// and must minimize, so the window stays reachable from the taskbar.
INSTANTIATE_TEST_SUITE_P(
    Cases, HideMainWindow,
    ::testing::Values(HideCase{"BallOnAppMode", true, mode::WindowMode::App, true},
                      HideCase{"BallOnSignIn", true, mode::WindowMode::Auth, false},
                      HideCase{"BallOffAppMode", false, mode::WindowMode::App, false},
                      HideCase{"NoModeState", true, std::nullopt, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MainWindowHelpers, WithoutAMainWindowNothingHappens) {
  app_.app().manage(std::make_shared<store::Store>(std::nullopt, store::Stored{}));
  EXPECT_FALSE(show_main_window(app_.app()));
  hide_main_window(app_.app());  // no window, no crash
}

// The window is both minimized and hidden, and the first request is made to fail. Showing and
// focusing must still be tried, and the call still reports true.
TEST_F(MainWindowHelpers, ShowBringsAMinimizedWindowForward) {
  start(true, mode::WindowMode::App);
  ASSERT_TRUE(main_->minimize());
  ASSERT_TRUE(main_->hide());
  app_.fake().set_failure("unminimize", "refused");
  EXPECT_TRUE(show_main_window(app_.app()));
  EXPECT_TRUE(main().visible) << "a refused request does not stop the next";
  EXPECT_TRUE(main().focused);
}

// A stand-in for the ball on the other side of the link, recording what the shell hands it.
struct LinkedBall {
  bool enabled = true;
  int changes = 0;
  std::vector<bool> switched;
  std::vector<std::string> items;
};

// The callbacks share ownership of the record with the caller, so it lives as long as the link
// does. Until this runs the app has no link, which lets a test compare the behaviour before and
// after.
std::shared_ptr<LinkedBall> link_stand_in(const shell::App& app) {
  auto seen = std::make_shared<LinkedBall>();
  app.manage(std::make_shared<BallLink>(BallLink{
      .main_window_changed = [seen](const shell::App&) { ++seen->changes; },
      .enabled = [seen](const shell::App&) { return seen->enabled; },
      .set_enabled = [seen](const shell::App&, bool on) { seen->switched.push_back(on); },
      .menu_item = [seen](const shell::App&, std::string_view id) { seen->items.emplace_back(id); },
  }));
  return seen;
}

TEST_F(MainWindowHelpers, BallEnabledComesFromTheSettingsUntilTheBallIsLinked) {
  start(false, mode::WindowMode::App);
  EXPECT_FALSE(is_ball_enabled(app_.app()));
  auto seen = link_stand_in(app_.app());
  EXPECT_TRUE(is_ball_enabled(app_.app()));
  seen->enabled = false;
  EXPECT_FALSE(is_ball_enabled(app_.app()));
}

TEST_F(MainWindowHelpers, WithoutALinkedBallTheShellDoesItsPartAlone) {
  start(true, mode::WindowMode::App);
  forward_ball_menu_item(app_.app(), "ball-peek");  // no ball, no crash
  report_main_window_change(app_.app());
  hide_main_window(app_.app());
  EXPECT_FALSE(main().visible) << "the stored setting says the ball is on";
  EXPECT_TRUE(show_main_window(app_.app()));
}

TEST_F(MainWindowHelpers, MainWindowChangesTheSwitchAndBallItemsGoToTheLinkedBall) {
  start(true, mode::WindowMode::App);
  auto seen = link_stand_in(app_.app());
  hide_main_window(app_.app());
  EXPECT_FALSE(main().visible);
  EXPECT_TRUE(show_main_window(app_.app()));
  // One report comes from hiding and one from showing; the helpers send them themselves, as the
  // test never calls report_main_window_change.
  EXPECT_EQ(seen->changes, 2);
  apply_ball_enabled(app_.app(), false);
  EXPECT_EQ(seen->switched, std::vector<bool>{false});
  forward_ball_menu_item(app_.app(), "ball-peek");
  EXPECT_EQ(seen->items, std::vector<std::string>{"ball-peek"});
}

}  // namespace
}  // namespace diver::windows
