/*
 * Checks where the ball begins and what starting it sets up. `initial_ball_frame` is pure: from a
 * stored frame, an edge, a size and the work areas it works out a docked rectangle, and the table
 * covers its fallbacks. The other tests run `start_floating_ball` on a fake app, which needs the
 * store and the window mode state managed beforehand, and then look at the two windows and the
 * registered ball. Closing either window is refused, and a second start panics.
 */
#include "ball/start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ball_fixture.h"

namespace diver::ball {
namespace {

TEST(BallStart, InitialFrame) {
  const windows::Rect primary{0, 0, 1920, 1040};
  const windows::Rect second{1920, 0, 1920, 1040};
  // A height that is not a number stands for a damaged stored frame, which has to be treated like
  // a missing one.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<windows::Rect> stored;
    std::optional<store::BallEdge> edge;
    // Used for both width and height, in physical pixels: 88 at scale 1 and 132 at scale 1.5.
    double size;
    std::vector<windows::Rect> areas;
    // Empty when no monitor counts as primary; the first entry of `areas` is used then.
    std::optional<windows::Rect> primary;
    windows::EdgeSnap expected;
  };
  // Without a usable frame the ball docks right at 0.38 of the area's height: 1040 × 0.38 = 395.2,
  // whatever its size. A stored frame keeps its edge and is pulled inside: y = 2000 becomes 1040 -
  // 88 = 952. Without an edge, x = 1800 ends 32 pixels short of the right side and docks there. In
  // an area 80 wide, a fresh ball starts at the left side, 100, while a stored right edge gives
  // 180 - 88 = 92. With no areas the result matches one of 1280 × 800 at the origin.
  const Case cases[] = {
      {"no stored frame",
       std::nullopt,
       std::nullopt,
       88,
       {primary},
       primary,
       {{1832, 395.2, 88, 88}, store::BallEdge::Right}},
      {"no stored frame at scale 1.5",
       std::nullopt,
       std::nullopt,
       132,
       {primary},
       primary,
       {{1788, 395.2, 132, 132}, store::BallEdge::Right}},
      {"a frame of width 0 is ignored",
       windows::Rect{10, 10, 0, 88},
       store::BallEdge::Left,
       88,
       {primary},
       primary,
       {{1832, 395.2, 88, 88}, store::BallEdge::Right}},
      {"a frame with a height that is no number is ignored",
       windows::Rect{10, 10, 88, nan},
       store::BallEdge::Left,
       88,
       {primary},
       primary,
       {{1832, 395.2, 88, 88}, store::BallEdge::Right}},
      {"stored left edge on a monitor that is gone",
       windows::Rect{2500, 2000, 88, 88},
       store::BallEdge::Left,
       88,
       {primary},
       primary,
       {{0, 952, 88, 88}, store::BallEdge::Left}},
      {"stored edge on the second monitor",
       windows::Rect{3000, 500, 88, 88},
       store::BallEdge::Top,
       88,
       {primary, second},
       primary,
       {{3000, 0, 88, 88}, store::BallEdge::Top}},
      {"stored frame without an edge docks at the nearest",
       windows::Rect{1800, 300, 88, 88},
       std::nullopt,
       88,
       {primary},
       primary,
       {{1832, 300, 88, 88}, store::BallEdge::Right}},
      {"area narrower than the ball, no frame",
       std::nullopt,
       std::nullopt,
       88,
       {windows::Rect{100, 0, 80, 1040}},
       std::nullopt,
       {{100, 395.2, 88, 88}, store::BallEdge::Right}},
      {"area narrower than the ball, stored right edge",
       windows::Rect{100, 10, 88, 88},
       store::BallEdge::Right,
       88,
       {windows::Rect{100, 0, 80, 1040}},
       std::nullopt,
       {{92, 10, 88, 88}, store::BallEdge::Right}},
      {"no monitor at all",
       std::nullopt,
       std::nullopt,
       88,
       {},
       std::nullopt,
       {{1192, 304, 88, 88}, store::BallEdge::Right}},
      {"no primary: the first area",
       std::nullopt,
       std::nullopt,
       88,
       {second, primary},
       std::nullopt,
       {{3752, 395.2, 88, 88}, store::BallEdge::Right}},
  };
  for (const auto& c : cases) {
    auto got = initial_ball_frame(c.stored, c.edge, c.size, c.size, c.areas, c.primary);
    EXPECT_EQ(got.edge, c.expected.edge) << c.what;
    // Compared with a tolerance because the fraction of the height, as in 395.2, has no exact
    // binary form.
    EXPECT_NEAR(got.rect.x, c.expected.rect.x, 1e-9) << c.what;
    EXPECT_NEAR(got.rect.y, c.expected.rect.y, 1e-9) << c.what;
    EXPECT_EQ(got.rect.width, c.expected.rect.width) << c.what;
  }
}

TEST(BallStart, CreatesBothWindowsAndDocksTheBallOnTheRight) {
  testing::FakeApp fake;
  store::Stored stored;
  // Differs from what a default window would suggest, so the check below proves that the stored
  // setting reaches the window.
  stored.ball.always_on_top = false;
  fake.app().manage(std::make_shared<store::Store>(std::nullopt, stored));
  fake.app().manage(std::make_shared<mode::WindowModeState>());
  ASSERT_TRUE(start_floating_ball(fake.app()));
  auto ball = fake.fake().window("ball");
  ASSERT_TRUE(ball);
  ASSERT_TRUE(fake.fake().window("ball-menu"));
  // The window sits on whole pixels, so 395.2 becomes 395, while the record keeps the exact value.
  EXPECT_EQ(ball->position, (shell::PhysicalPosition{1832, 395}));
  EXPECT_EQ(ball->size, (shell::PhysicalSize{88, 88}));
  EXPECT_FALSE(ball->focusable);
  EXPECT_FALSE(ball->always_on_top);
  auto record = lock_ball(*ball_state(fake.app()));
  EXPECT_EQ(record->edge, store::BallEdge::Right);
  EXPECT_NEAR(record->frame->y, 395.2, 1e-9);
  // Both windows exist after the start, but the record does not yet count the ball as visible.
  EXPECT_FALSE(record->visible);
}

TEST(BallStart, ClosingTheBallWindowsIsRefused) {
  testing::FakeApp fake;
  fake.app().manage(std::make_shared<store::Store>(std::nullopt, store::Stored{}));
  fake.app().manage(std::make_shared<mode::WindowModeState>());
  ASSERT_TRUE(start_floating_ball(fake.app()));
  EXPECT_FALSE(fake.fake().user_close("ball"));
  // The user's attempt to close the ring window keeps the window but closes the menu, so the flag
  // must be set first for the change to show.
  lock_ball(*ball_state(fake.app()))->menu_open = true;
  EXPECT_FALSE(fake.fake().user_close("ball-menu"));
  EXPECT_FALSE(lock_ball(*ball_state(fake.app()))->menu_open);
}

TEST(BallStart, ASecondStartIsAFaultAndKeepsTheFirstBall) {
  testing::FakeApp fake;
  fake.app().manage(std::make_shared<store::Store>(std::nullopt, store::Stored{}));
  fake.app().manage(std::make_shared<mode::WindowModeState>());
  ASSERT_TRUE(start_floating_ball(fake.app()));
  auto first = ball_state(fake.app());
  std::string reported = "no panic";
  // The panic arrives as an exception here. The initial text of `reported` makes the comparison
  // fail if nothing is thrown.
  try {
    (void)start_floating_ball(fake.app());
  } catch (const shell::Panic& panic) {
    reported = panic.what();
  }
  EXPECT_EQ(reported,
            "state for type 'zuvevu_ravud_desktop_lib::ball::Ball' is already being managed");
  // Compares pointers: the state is still the very object from the first start, not an equal copy.
  EXPECT_EQ(ball_state(fake.app()), first);
}

}  // namespace
}  // namespace diver::ball
