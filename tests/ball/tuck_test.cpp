/*
 * Drives the watch pass with a fake clock, cursor and monitors to fix when the ball counts as
 * hovered, when it tucks and how it comes back. The tests build a Docked ball, change time or
 * cursor, run a pass and then read the tuck state from the record and the move from the motion
 * channel. The record's frame stays the home position throughout, so a tucked ball knows where to
 * return. The idle time runs from last_hover, which hovering, dragging, an open menu or an untuck
 * renews.
 */
#include "ball/tuck.h"

#include <gtest/gtest.h>

#include "ball/motion.h"
#include "ball/state.h"
#include "ball_fixture.h"

namespace diver::ball {
namespace {

using namespace std::chrono_literals;
using diver::ball::Point;
using testing::BallFixture;
using testing::monitor;

// A visible ball docked at `edge` with its window on `frame`, the cursor far away.
struct Docked {
  // The window opens at the frame's own position, so record and window agree at the start. The
  // cursor at 5000, 5000 lies outside the monitors used here, so nothing hovers until a test moves
  // it.
  explicit Docked(store::BallEdge edge, windows::Rect frame,
                  std::vector<shell::Monitor> monitors = {}, bool peek = true)
      : f(record(edge, frame, peek)) {
    // An empty list keeps the monitors the fixture came with.
    if (!monitors.empty()) f.backend().set_monitors(std::move(monitors));
    f.open_small("ball", static_cast<int>(frame.x), static_cast<int>(frame.y));
    f.backend().set_cursor({5000, 5000});
    motion.emplace(f.take_motion());
  }
  static BallRecord record(store::BallEdge edge, windows::Rect frame, bool peek) {
    BallRecord r;
    r.edge = edge;
    r.frame = frame;
    r.peek = peek;
    r.visible = true;
    return r;
  }
  // Takes one command off the channel, so a second call gives the next one. An empty and a closed
  // channel both read as nullopt.
  std::optional<MotionCommand> sent() {
    MotionCommand command;
    if (motion->try_recv(command) != MotionReceiver::Poll::Ready) return std::nullopt;
    return command;
  }
  std::optional<TuckState> tuck() { return lock_ball(*f.ball)->tuck; }
  BallFixture f;
  // Optional because the receiver is taken from the fixture in the constructor body, after the
  // members are built.
  std::optional<MotionReceiver> motion;
};

TEST(BallWatch, HoverCountsTheMarginOnEachSide) {
  struct Case {
    double scale;
    shell::PhysicalPosition cursor;
    bool hovered;
  };
  // The margin is 4 pixels at scale 1 and 8 at scale 2. From x = 100 the left bound is 96, or 92
  // at scale 2, and belongs to the area. The right bound, 100 + 88 + 4 = 192, does not, so 191 is
  // the last hit.
  const Case cases[] = {
      {1.0, {96, 150}, true},                                                      // x − m
      {1.0, {95, 150}, false}, {1.0, {191, 150}, true}, {1.0, {192, 150}, false},  // x + width + m
      {1.0, {150, 96}, true},  {2.0, {92, 150}, true},  // the margin follows the scale factor
      {2.0, {91, 150}, false},
  };
  for (const auto& c : cases) {
    Docked d(store::BallEdge::Left, {100, 100, 88, 88},
             {monitor(0, 0, 1920, 1080, 0, 0, 1920, 1040, c.scale)});
    d.f.backend().set_cursor(c.cursor);
    d.f.backend().clear_records();
    ball_watch_pass(d.f.app());
    EXPECT_EQ(lock_ball(*d.f.ball)->hovered, c.hovered) << c.cursor.x << "," << c.cursor.y;
    // The ball starts unhovered, so a miss changes nothing and sends no state.
    EXPECT_EQ(d.f.states_to("ball").size(), c.hovered ? 1u : 0u);
  }
}

TEST(BallWatch, TucksAfterTheIdleTimeInclusive) {
  Docked d(store::BallEdge::Left, {0, 400, 88, 88});
  // The limit is 2800 ms. This pass at 2790 ms must leave the idle time running, or the 10 ms
  // added below would not reach the limit.
  d.f.clock().advance(2790ms);
  ball_watch_pass(d.f.app());
  EXPECT_FALSE(d.tuck());
  d.f.clock().advance(10ms);
  d.f.backend().clear_records();
  ball_watch_pass(d.f.app());
  EXPECT_EQ(d.tuck(), TuckState::Tucked);
  // Half of the 88 pixels goes beyond the edge: 0 - 44 = -44, with y unchanged.
  EXPECT_EQ(d.sent(), (MotionCommand{MoveTo{-44, 400, MotionSpeed::Animated}}));
  ASSERT_EQ(d.f.states_to("ball").size(), 1u);
  EXPECT_EQ(d.f.states_to("ball")[0]["tucked"], true);
  EXPECT_EQ(lock_ball(*d.f.ball)->frame, (windows::Rect{0, 400, 88, 88}));  // the home stays
}

TEST(BallWatch, TuckedPositionsPerEdgeAndReducedMotionJumps) {
  // One monitor whose work area is its whole screen.
  const auto screen = monitor(0, 0, 1920, 1080, 0, 0, 1920, 1080);
  struct Case {
    store::BallEdge edge;
    windows::Rect frame;
    Point tucked;
  };
  // The ball moves 44 pixels outward on the axis of its edge and keeps the other coordinate: 1832
  // + 44 = 1876 on the right, 992 + 44 = 1036 at the bottom.
  const Case cases[] = {
      {store::BallEdge::Left, {0, 400, 88, 88}, {-44, 400}},
      {store::BallEdge::Right, {1832, 400, 88, 88}, {1876, 400}},
      {store::BallEdge::Top, {700, 0, 88, 88}, {700, -44}},
      {store::BallEdge::Bottom, {700, 992, 88, 88}, {700, 1036}},
  };
  for (const auto& c : cases) {
    Docked d(c.edge, c.frame, {screen});
    // Reduced motion changes the speed of the move to Immediate, not its target.
    lock_ball(*d.f.ball)->reduced_motion = true;
    d.f.clock().advance(kAutoTuckIdle);
    ball_watch_pass(d.f.app());
    EXPECT_EQ(d.tuck(), TuckState::Tucked) << store::ball_edge_text(c.edge);
    EXPECT_EQ(d.sent(), (MotionCommand{MoveTo{c.tucked.x, c.tucked.y, MotionSpeed::Immediate}}))
        << store::ball_edge_text(c.edge);
  }
}

TEST(BallWatch, StaysInPlaceWhenScreenLiesBeyondTheEdge) {
  struct Case {
    const char* what;
    store::BallEdge edge;
    windows::Rect frame;
    std::vector<shell::Monitor> monitors;
  };
  // The first ball ends at 1832 + 88 = 1920, where the second monitor begins. The second ends at
  // 952 + 88 = 1040, the end of the work area, with 40 pixels of screen below it. Moving outward
  // would put half the ball on the neighbour or the taskbar, so it is marked TuckedInside and no
  // move is sent.
  const Case cases[] = {
      {"right edge of the left of two monitors",
       store::BallEdge::Right,
       {1832, 400, 88, 88},
       {monitor(0, 0, 1920, 1080, 0, 0, 1920, 1080),
        monitor(1920, 0, 1920, 1080, 1920, 0, 1920, 1080)}},
      {"a taskbar at the bottom edge",
       store::BallEdge::Bottom,
       {700, 952, 88, 88},
       {monitor(0, 0, 1920, 1080, 0, 0, 1920, 1040)}},
  };
  for (const auto& c : cases) {
    Docked d(c.edge, c.frame, c.monitors);
    d.f.clock().advance(kAutoTuckIdle);
    ball_watch_pass(d.f.app());
    EXPECT_EQ(d.tuck(), TuckState::TuckedInside) << c.what;
    EXPECT_FALSE(d.sent()) << c.what;
    EXPECT_EQ(ball_state_snapshot(d.f.app()).tucked_inside, true) << c.what;
  }
}

TEST(BallWatch, NeverTucksWithoutPeekOrEdgeOrWhileHidden) {
  struct Case {
    const char* what;
    bool peek;
    bool edge;
    bool visible;
  };
  const Case cases[] = {
      {"peek off", false, true, true},
      {"no edge", true, false, true},
      {"not visible", true, true, false},
  };
  for (const auto& c : cases) {
    Docked d(store::BallEdge::Left, {0, 400, 88, 88}, {}, c.peek);
    {
      // The inner block ends the hold on the record before the pass needs the ball.
      auto record = lock_ball(*d.f.ball);
      if (!c.edge) record->edge.reset();
      record->visible = c.visible;
    }
    // Ten seconds is well past the idle limit, so time cannot be what keeps the ball out.
    d.f.clock().advance(10s);
    ball_watch_pass(d.f.app());
    EXPECT_FALSE(d.tuck()) << c.what;
    EXPECT_FALSE(d.sent()) << c.what;
  }
}

TEST(BallWatch, BusyRenewsTheHoverTime) {
  struct Case {
    const char* what;
    bool dragging;
  };
  for (const Case& c : {Case{"drag", true}, Case{"ring open", false}}) {
    Docked d(store::BallEdge::Left, {0, 400, 88, 88});
    auto set_busy = [&](bool busy) {
      auto record = lock_ball(*d.f.ball);
      if (c.dragging) {
        // A drag has no flag of its own: it lasts as long as drag_origin holds a value.
        record->drag_origin =
            busy ? std::optional<windows::Rect>(windows::Rect{0, 400, 88, 88}) : std::nullopt;
      } else {
        record->menu_open = busy;
      }
    };
    set_busy(true);
    d.f.clock().advance(10s);
    // This pass sees the ball busy and sets the idle time back to zero. Without that, the first
    // pass after the drag or the menu would tuck at once, with more than ten seconds already
    // counted.
    ball_watch_pass(d.f.app());
    EXPECT_FALSE(d.tuck()) << c.what;
    set_busy(false);
    d.f.clock().advance(2790ms);
    ball_watch_pass(d.f.app());
    EXPECT_FALSE(d.tuck()) << c.what;
    d.f.clock().advance(10ms);
    ball_watch_pass(d.f.app());
    EXPECT_EQ(d.tuck(), TuckState::Tucked) << c.what;
  }
}

TEST(BallWatch, HoverBringsATuckedBallBack) {
  struct Case {
    TuckState tuck;
    bool moves;
  };
  for (const Case& c : {Case{TuckState::Tucked, true}, Case{TuckState::TuckedInside, false}}) {
    Docked d(store::BallEdge::Left, {0, 400, 88, 88});
    lock_ball(*d.f.ball)->tuck = c.tuck;
    ASSERT_TRUE(d.f.backend().set_position("ball", {-44, 400}));
    // The tucked window spans x from -44 to 44, so the cursor is on it. The home frame with its
    // margin starts at -4, so a hover test against the frame would miss.
    d.f.backend().set_cursor({-40, 420});
    d.f.backend().clear_records();
    ball_watch_pass(d.f.app());
    EXPECT_FALSE(d.tuck());
    EXPECT_TRUE(lock_ball(*d.f.ball)->hovered);
    if (c.moves) {
      // The way back comes from the record's frame. A ball tucked inside never left it and needs
      // no command.
      EXPECT_EQ(d.sent(), (MotionCommand{MoveTo{0, 400, MotionSpeed::Animated}}));
    } else {
      EXPECT_FALSE(d.sent());
    }
    // One broadcast from the untuck, one for the hover change.
    EXPECT_EQ(d.f.states_to("ball").size(), 2u);
  }
}

TEST(BallWatch, UntuckWithoutTuckChangesNothingButTheHoverTime) {
  Docked d(store::BallEdge::Left, {0, 400, 88, 88});
  // Time has to pass first, otherwise last_hover would equal now() even if untuck_ball left it
  // alone.
  d.f.clock().advance(1s);
  d.f.backend().clear_records();
  untuck_ball(d.f.app());
  EXPECT_TRUE(d.f.states_to("ball").empty());
  EXPECT_FALSE(d.sent());
  EXPECT_EQ(lock_ball(*d.f.ball)->last_hover, d.f.clock().now());
}

TEST(BallWatch, TheThreadNoticesTheCursor) {
  Docked d(store::BallEdge::Left, {0, 400, 88, 88});
  d.f.backend().set_cursor({40, 440});
  // No pass is called here; the hovered flag can only come from the thread's own passes.
  spawn_ball_watch_thread(d.f.app());
  EXPECT_TRUE(d.f.backend().pump_until([&] { return lock_ball(*d.f.ball)->hovered; }));
}

}  // namespace
}  // namespace diver::ball
