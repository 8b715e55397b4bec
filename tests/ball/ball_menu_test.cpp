#include "ball/ball_menu.h"

#include <gtest/gtest.h>

#include "ball/state.h"
#include "ball_fixture.h"

namespace diver::ball {
namespace {

using testing::BallFixture;

struct Windows {
  Windows() {
    f.open_small("ball", 1832, 400);
    auto ring = f.open_small("ball-menu", 1400, 400);
    register_ball_menu_window_handler(ring, f.app());
    f.backend().pump();
    f.backend().clear_records();
  }
  void raise(shell::WindowEvent::Kind kind) {
    f.backend().raise_window_event({.label = "ball-menu", .kind = kind});
    f.backend().pump();
  }
  bool open() { return lock_ball(*f.ball)->menu_open; }
  BallFixture f;
};

TEST(BallMenuWindow, ClosingAClosedRingDoesNothing) {
  Windows w;
  close_ball_menu(w.f.app());
  w.f.backend().pump();
  EXPECT_TRUE(w.f.backend().events().empty());
  EXPECT_FALSE(lock_ball(*w.f.ball)->menu_closed_at);
  EXPECT_TRUE(w.f.backend().window("ball-menu")->visible);
}

TEST(BallMenuWindow, LosingTheFocusClosesTheRingGainingItDoesNot) {
  Windows w;
  lock_ball(*w.f.ball)->menu_open = true;
  w.raise(shell::WindowEvent::Kind::Focused);
  EXPECT_TRUE(w.open());
  w.raise(shell::WindowEvent::Kind::Unfocused);
  EXPECT_FALSE(w.open());
  auto closed_at = lock_ball(*w.f.ball)->menu_closed_at;
  ASSERT_TRUE(closed_at);
  EXPECT_EQ(w.f.menu_events().size(), 1u);
}

TEST(BallMenuWindow, TheWindowGoesAfterTheDelayUnlessTheRingReopened) {
  Windows w;
  lock_ball(*w.f.ball)->menu_open = true;
  const auto before = w.f.clock().now();
  close_ball_menu(w.f.app());
  // The hide thread sleeps on the fake clock, so the delay passes at once.
  EXPECT_TRUE(
      w.f.backend().pump_until([&] { return !w.f.backend().window("ball-menu")->visible; }));
  EXPECT_GE(w.f.clock().now() - before, kBallMenuHideDelay);

  ASSERT_TRUE(w.f.app().get_window("ball-menu")->show());
  lock_ball(*w.f.ball)->menu_open = true;
  hide_ball_menu_window(w.f.app());
  EXPECT_TRUE(w.f.backend().window("ball-menu")->visible);
}

}  // namespace
}  // namespace diver::ball
