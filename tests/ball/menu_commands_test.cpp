/*
 * Runs the commands `ball_toggle_menu` and `ball_menu_hidden` as if named windows had called them,
 * then checks the ball record, the windows and the events sent to the page. `Ring` builds the
 * starting scene; a test then sets `menu_open`, `menu_closed_at` or `tuck` straight in the record
 * to get the state it needs. The record is shared with the commands, so what a test writes through
 * `lock_ball` is what the next call acts on. Time comes from the fixture's clock, which is moved
 * by hand, so the reopen guard is tested without waiting.
 */
#include "ball/menu_commands.h"

#include <gtest/gtest.h>

#include "ball/state.h"
#include "ball_fixture.h"

namespace diver::ball {
namespace {

using namespace std::chrono_literals;
using testing::BallFixture;

// The ball docked at the right edge of the default 1920 × 1040 work area, both windows open.
struct Ring {
  // The records are cleared last, after the pump, so that the events a test counts come from its
  // own calls and not from opening the windows.
  explicit Ring(bool with_ring_window = true) : f(record()) {
    f.open_small("ball", 1832, 400);
    if (with_ring_window) f.open_small("ball-menu", 1400, 400);
    f.backend().pump();
    f.backend().clear_records();
  }
  // Static because it runs in the constructor's initializer list, before `f` exists. The frame has
  // the same corner as the opened window, so record and window agree at the start.
  static BallRecord record() {
    BallRecord r;
    r.frame = windows::Rect{1832, 400, 88, 88};
    r.edge = store::BallEdge::Right;
    return r;
  }
  shell::Reply toggle(const std::string& from = "ball") { return f.call(from, "ball_toggle_menu"); }
  bool open() { return lock_ball(*f.ball)->menu_open; }
  BallFixture f;
};

// The ring shares the ball's right edge and vertical centre: x = 1832 + 88 - 460 = 1460 and y =
// 400 + 44 - 180 = 264. The orb values are the ball's centre (1876, 444) seen from that corner, so
// 416 and 180.
TEST(BallMenuCommands, OpeningPlacesShowsAndFocusesTheRingAndTellsThePage) {
  Ring r;
  ASSERT_EQ(testing::answer(r.toggle()), "null");
  EXPECT_TRUE(r.open());
  auto ring = r.f.backend().window("ball-menu");
  EXPECT_EQ(ring->position, (shell::PhysicalPosition{1460, 264}));
  EXPECT_EQ(ring->size, (shell::PhysicalSize{460, 360}));
  EXPECT_TRUE(ring->visible);
  EXPECT_TRUE(ring->focused);
  auto menus = r.f.menu_events();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].dump(),
            R"({"open":true,"direction":"left","orbX":416,"orbY":180,"width":460,"height":360})");
  auto states = r.f.states_to("ball");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["menuOpen"], true);
}

TEST(BallMenuCommands, ReopenGuardCountsFromTheLastClose) {
  struct Case {
    std::chrono::milliseconds after;
    bool opens;
  };
  // The bound belongs to the open side: 349 ms after a close the toggle is swallowed, at 350 ms it
  // opens. A swallowed toggle still answers null and sends no event.
  for (const Case c : {Case{349ms, false}, Case{350ms, true}, Case{2s, true}}) {
    Ring r;
    lock_ball(*r.f.ball)->menu_closed_at = r.f.clock().now();
    r.f.clock().advance(c.after);
    ASSERT_EQ(testing::answer(r.toggle()), "null");
    EXPECT_EQ(r.open(), c.opens) << c.after.count();
    EXPECT_EQ(r.f.menu_events().size(), c.opens ? 1u : 0u) << c.after.count();
  }
}

TEST(BallMenuCommands, AToggleOfAnOpenRingClosesItWhateverTheLastClose) {
  Ring r;
  {
    // The inner scope lets go of what `lock_ball` returned before the toggle runs, since the
    // command works on the same record.
    auto record = lock_ball(*r.f.ball);
    record->menu_open = true;
    record->menu_closed_at = r.f.clock().now();
  }
  ASSERT_EQ(testing::answer(r.toggle()), "null");
  EXPECT_FALSE(r.open());
  auto menus = r.f.menu_events();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0]["open"], false);
}

TEST(BallMenuCommands, TheRingItselfOnlyEverCloses) {
  Ring r;
  ASSERT_EQ(testing::answer(r.toggle("ball-menu")), "null");
  EXPECT_FALSE(r.open());
  EXPECT_TRUE(r.f.backend().events().empty()) << "closing a closed ring does nothing";

  // The same call on an open ring does have an effect, and sends exactly one event.
  lock_ball(*r.f.ball)->menu_open = true;
  ASSERT_EQ(testing::answer(r.toggle("ball-menu")), "null");
  EXPECT_FALSE(r.open());
  ASSERT_EQ(r.f.menu_events().size(), 1u);
}

TEST(BallMenuCommands, ATuckedBallGoesBackOnItsFrameAtOnceBeforeTheRingOpens) {
  Ring r;
  // The receiver is taken before the toggle so that the test can read what the command sends to
  // the motion side.
  auto motion = r.f.take_motion();
  lock_ball(*r.f.ball)->tuck = TuckState::Tucked;
  // Half the ball hangs over the right edge here: 1832 + 44 = 1876. The record's frame still says
  // 1832, and that is where the ball must return.
  ASSERT_TRUE(r.f.app().get_window("ball")->set_position({1876, 400}));
  ASSERT_EQ(testing::answer(r.toggle()), "null");
  EXPECT_EQ(r.f.backend().window("ball")->position, (shell::PhysicalPosition{1832, 400}));
  EXPECT_FALSE(lock_ball(*r.f.ball)->tuck);
  EXPECT_EQ(r.f.backend().window("ball-menu")->position, (shell::PhysicalPosition{1460, 264}));
  MotionCommand sent;
  ASSERT_EQ(motion.try_recv(sent), MotionReceiver::Poll::Ready);
  EXPECT_EQ(sent, MotionCommand(Stop{})) << "no glide: only the running one is stopped";
  EXPECT_EQ(motion.try_recv(sent), MotionReceiver::Poll::Empty);
}

TEST(BallMenuCommands, WithoutTheRingWindowNothingOpensButTheCallSucceeds) {
  Ring r(false);
  // The tuck serves as a marker: it survives only if the ring window is looked up before the ball
  // is changed.
  lock_ball(*r.f.ball)->tuck = TuckState::TuckedInside;
  ASSERT_EQ(testing::answer(r.toggle()), "null");
  EXPECT_FALSE(r.open());
  EXPECT_TRUE(r.f.menu_events().empty());
  EXPECT_TRUE(lock_ball(*r.f.ball)->tuck) << "given up before the ball was touched";
}

TEST(BallMenuCommands, WithoutAWorkAreaTheRingStaysShut) {
  Ring r;
  // An empty monitor list leaves no area to place the ring in. Unlike a missing ring window, this
  // shows up after the tuck has been cleared, so the order of the two checks is visible in `tuck`.
  r.f.backend().set_monitors({});
  lock_ball(*r.f.ball)->tuck = TuckState::TuckedInside;
  ASSERT_EQ(testing::answer(r.toggle()), "null");
  EXPECT_FALSE(r.open());
  EXPECT_TRUE(r.f.menu_events().empty());
  EXPECT_FALSE(lock_ball(*r.f.ball)->tuck) << "the tuck was cleared before the monitors failed";
}

TEST(BallMenuCommands, HiddenNoticeHidesOnlyAClosedRing) {
  Ring r;
  ASSERT_EQ(testing::answer(r.f.call("ball-menu", "ball_menu_hidden")), "null");
  EXPECT_FALSE(r.f.backend().window("ball-menu")->visible);

  // The first half hid the window, so it has to be shown again before the second half can prove
  // that an open ring is left alone.
  ASSERT_TRUE(r.f.app().get_window("ball-menu")->show());
  lock_ball(*r.f.ball)->menu_open = true;
  ASSERT_EQ(testing::answer(r.f.call("ball-menu", "ball_menu_hidden")), "null");
  EXPECT_TRUE(r.f.backend().window("ball-menu")->visible) << "opened again meanwhile";
}

TEST(BallMenuCommands, OtherWindowsAreRefused) {
  Ring r;
  EXPECT_EQ(r.f.invoke("main", "ball_toggle_menu").error(), "not available in window main");
  EXPECT_EQ(r.f.invoke("main", "ball_menu_hidden").error(), "not available in window main");
  // The ball may toggle the ring, but the hidden notice is accepted from the ring's own window and
  // not from the ball.
  EXPECT_EQ(r.f.invoke("ball", "ball_menu_hidden").error(), "not available in window ball");
  EXPECT_TRUE(r.f.backend().window("ball-menu")->visible);
}

}  // namespace
}  // namespace diver::ball
