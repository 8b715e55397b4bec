/*
 * Tests the spring that moves the ball, first as plain arithmetic and then on its thread with a
 * fake window. `BallSpring` is handed every time value by its caller: `move` sets a target, each
 * `frame` returns a `MotionEffect` with the place to put the window, and `broadcast` marks the
 * frame on which the ball comes to rest. The thread test sends `MoveTo` commands through
 * `send_motion` and waits for the window and the broadcast states to follow.
 */
#include "ball/motion.h"

#include <gtest/gtest.h>

#include "ball_fixture.h"

namespace diver::ball {
namespace {

using namespace std::chrono_literals;
using Instant = BallSpring::Instant;

// An arbitrary origin: the tests depend on differences from it, never on the clock's real time.
const Instant kStart{};

// With no distance to cover, the first effect already carries the broadcast and no animation is
// left running.
TEST(BallMotion, AMoveToTheCurrentPositionRestsOnTheFirstFrame) {
  BallSpring spring;
  auto effect = spring.move({100, 200}, Point{100, 200}, kStart);
  EXPECT_EQ(effect, (MotionEffect{.place = Point{100, 200}, .broadcast = true}));
  EXPECT_FALSE(spring.animating());
}

TEST(BallMotion, FramesMoveWithoutBroadcastAndTheLastOneRestsOnTheTarget) {
  BallSpring spring;
  Instant now = kStart;
  auto first = spring.move({500, 0}, Point{0, 0}, now);
  // No time has passed yet: the window stays where it is.
  EXPECT_EQ(first, (MotionEffect{.place = Point{0, 0}, .broadcast = false}));
  now += 16ms;
  auto second = spring.frame(now);
  ASSERT_TRUE(second.place);
  EXPECT_GT(second.place->x, 0);
  EXPECT_LT(second.place->x, 500);
  EXPECT_FALSE(second.broadcast);
  MotionEffect last;
  // The loop ends because of the time limit at the latest. Frames fall on multiples of 16 ms, so
  // the first one past 1400 ms is at 1408 ms, within the one frame of slack allowed below.
  while (spring.animating()) {
    now += 16ms;
    last = spring.frame(now);
  }
  EXPECT_EQ(last, (MotionEffect{.place = Point{500, 0}, .broadcast = true}));
  EXPECT_LE(now - kStart, 1400ms + 16ms);
}

TEST(BallMotion, ASecondTargetBendsThePathAndTheTimeLimitCountsFromTheFirst) {
  BallSpring spring;
  Instant now = kStart;
  spring.move({1000, 0}, Point{0, 0}, now);
  // Ten frames take the clock to 160 ms, by which time the ball is past x = 900 but the move is
  // still young against the limit.
  for (int i = 0; i < 10; ++i) spring.frame(now += 16ms);
  const Point before = spring.position();
  ASSERT_GT(before.x, 900);
  // The path turns from where the ball is, not from a new start.
  auto bent = spring.move({0, 1000}, std::nullopt, now += 16ms);
  ASSERT_TRUE(bent.place);
  EXPECT_GT(bent.place->x, 900);
  EXPECT_GT(spring.velocity().y, 0);
  // Frames late enough that the spring cannot rest: the limit ends it at the first frame
  // past 1.4 s after the first move.
  while (now - kStart <= 1400ms) {
    // The second move came at 176 ms, so the frames fall at 576, 976, 1376 and 1776 ms. At 1376
    // the ball must still be moving; 1776 is the first past the limit and puts it on the target.
    // Counted from the second move, 1376 would be only 1200 ms in.
    EXPECT_TRUE(spring.animating());
    now += 400ms;
    auto effect = spring.frame(now);
    if (now - kStart > 1400ms) {
      EXPECT_EQ(effect.place, (Point{0, 1000}));
    }
  }
  EXPECT_FALSE(spring.animating());
}

TEST(BallMotion, StopLeavesTheBallWhereTheLastFramePutIt) {
  BallSpring spring;
  Instant now = kStart;
  spring.move({300, 300}, Point{0, 0}, now);
  spring.frame(now += 16ms);
  const Point where = spring.position();
  spring.stop();
  EXPECT_FALSE(spring.animating());
  // A frame after `stop` yields an empty effect, so a late tick cannot move the window again.
  EXPECT_EQ(spring.frame(now += 16ms), MotionEffect{});
  EXPECT_EQ(spring.position(), where);
}

TEST(BallMotion, AnImmediateMoveJumpsAndEndsTheAnimation) {
  BallSpring spring;
  Instant now = kStart;
  spring.move({300, 300}, Point{0, 0}, now);
  spring.frame(now += 16ms);
  EXPECT_EQ(spring.jump({-44, 10}), (MotionEffect{.place = Point{-44, 10}, .broadcast = true}));
  EXPECT_FALSE(spring.animating());
}

TEST(BallMotion, AnUnknownStartMakesNoMove) {
  BallSpring spring;
  // Without a current position and with no animation running there is nothing to start from.
  // During an animation the same nullopt is fine, because the spring knows its own position.
  EXPECT_EQ(spring.move({1, 1}, std::nullopt, kStart), MotionEffect{});
  EXPECT_FALSE(spring.animating());
}

TEST(BallMotion, ALateFrameAdvancesTheSpringByTheLargestStepOnly) {
  BallSpring late;
  BallSpring prompt;
  late.move({400, 0}, Point{0, 0}, kStart);
  prompt.move({400, 0}, Point{0, 0}, kStart);
  // The step is capped at 50 ms: a frame after a full second leaves the same position and velocity
  // as one after 50 ms, so a stall does not fling the ball.
  late.frame(kStart + 1s);
  prompt.frame(kStart + 50ms);
  EXPECT_EQ(late.position(), prompt.position());
  EXPECT_EQ(late.velocity(), prompt.velocity());
  EXPECT_TRUE(late.animating());
}

TEST(BallMotion, TheThreadGlidesTheWindowToTheTargetAndBroadcastsOnce) {
  testing::BallFixture f;
  auto window = f.open_small("ball", 100, 100);
  // The thread's sender has to be stored in the ball first, as `send_motion` is given just the
  // ball.
  f.ball->motion.set(spawn_ball_motion_thread(window, f.app()));
  f.backend().clear_records();
  send_motion(*f.ball, MoveTo{400, 300, MotionSpeed::Animated});
  ASSERT_TRUE(f.backend().pump_until([&] { return !f.states_to("ball").empty(); }));
  EXPECT_EQ(f.backend().window("ball")->position, (shell::PhysicalPosition{400, 300}));
  // The frames on the way moved the window too, yet one state arrives: the one for coming to rest.
  EXPECT_EQ(f.states_to("ball").size(), 1u);

  // Halves are rounded away from zero on both sides, so 2.5 becomes 3 and -2.5 becomes -3.
  send_motion(*f.ball, MoveTo{2.5, -2.5, MotionSpeed::Immediate});
  ASSERT_TRUE(f.backend().pump_until([&] { return f.states_to("ball").size() == 2; }));
  EXPECT_EQ(f.backend().window("ball")->position, (shell::PhysicalPosition{3, -3}));
}

TEST(BallMotion, WindowRectIsNoneForAnUnreadableOrEmptyWindow) {
  testing::BallFixture f;
  auto window = f.open_small("ball", 10, 20);
  EXPECT_EQ(ball_window_rect(window), (windows::Rect{10, 20, 88, 88}));
  f.backend().set_failure("outer_position", "gone");
  EXPECT_FALSE(ball_window_rect(window));
  // The failure is lifted first, so that the next empty result can come from the zero width alone.
  f.backend().set_failure("outer_position", std::nullopt);
  ASSERT_TRUE(f.backend().set_size("ball", {0, 88}));
  EXPECT_FALSE(ball_window_rect(window));
}

}  // namespace
}  // namespace diver::ball
