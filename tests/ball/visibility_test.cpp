/*
 * Checks when the ball is shown, which depends on its enabled flag, the window mode and the state
 * of the main window. A Scene sets these three up, apply_ball_visibility brings the record and the
 * window in line with them, and the tests compare both. Hiding the ball also closes its ring, and
 * showing it undoes a tuck. The follower tests change the main window without calling apply
 * themselves, so the follower has to notice.
 */
#include "ball/visibility.h"

#include <gtest/gtest.h>

#include "ball/state.h"
#include "ball_fixture.h"

namespace diver::ball {
namespace {

using namespace std::chrono_literals;
using testing::BallFixture;

// Missing means that no main window was opened at all, which is not the same as Hidden.
enum class MainIs { Shown, Minimized, Hidden, Missing };

struct Scene {
  // The ball window is hidden right after opening, so a visible one later is the work of apply.
  // The ring window stays visible, which lets a test see it go.
  explicit Scene(bool enabled, mode::WindowMode mode, MainIs main) : f(record(enabled)) {
    f.mode->mode = mode;
    f.open_small("ball", 1832, 400);
    (void)f.backend().hide("ball");
    f.open_small("ball-menu", 1400, 400);
    if (main != MainIs::Missing) {
      f.fake.open("main", testing::portal_url("/"));
      if (main == MainIs::Minimized) (void)f.backend().minimize("main");
      if (main == MainIs::Hidden) (void)f.backend().hide("main");
    }
  }
  static BallRecord record(bool enabled) {
    BallRecord r;
    r.enabled = enabled;
    r.frame = windows::Rect{1832, 400, 88, 88};
    r.edge = store::BallEdge::Right;
    return r;
  }
  bool visible() { return lock_ball(*f.ball)->visible; }
  // Asks the backend, while visible() reads the record. The two could drift apart, so tests check
  // them side by side.
  bool window_shown() { return f.backend().window("ball")->visible; }
  BallFixture f;
};

TEST(BallVisibility, ShownExactlyWhenOnInAppModeWithMainOutOfSight) {
  struct Case {
    bool enabled;
    mode::WindowMode mode;
    MainIs main;
    bool visible;
  };
  // The first two rows are the ones that show the ball. A missing main window does not count as
  // out of sight, and Auth mode keeps the ball hidden even when the main window is minimized or
  // hidden.
  const Case cases[] = {
      {true, mode::WindowMode::App, MainIs::Minimized, true},
      {true, mode::WindowMode::App, MainIs::Hidden, true},
      {true, mode::WindowMode::App, MainIs::Shown, false},
      {true, mode::WindowMode::App, MainIs::Missing, false},
      {false, mode::WindowMode::App, MainIs::Minimized, false},
      {true, mode::WindowMode::Auth, MainIs::Minimized, false},
      {true, mode::WindowMode::Auth, MainIs::Hidden, false},
  };
  for (const auto& c : cases) {
    Scene s(c.enabled, c.mode, c.main);
    apply_ball_visibility(s.f.app());
    EXPECT_EQ(s.visible(), c.visible) << c.enabled << " " << static_cast<int>(c.main);
    EXPECT_EQ(s.window_shown(), c.visible);
  }
}

TEST(BallVisibility, ASecondApplyChangesAndBroadcastsNothing) {
  Scene s(true, mode::WindowMode::App, MainIs::Minimized);
  apply_ball_visibility(s.f.app());
  ASSERT_TRUE(s.visible());
  ASSERT_EQ(s.f.states_to("ball").size(), 1u);
  EXPECT_EQ(s.f.states_to("ball")[0]["visible"], true);
  s.f.backend().clear_records();
  apply_ball_visibility(s.f.app());
  // The list covers events to any window, so a repeated apply must not send even an unchanged
  // state.
  EXPECT_TRUE(s.f.backend().events().empty());
}

TEST(BallVisibility, RestoringMainHidesTheBallAndClosesTheRing) {
  Scene s(true, mode::WindowMode::App, MainIs::Minimized);
  apply_ball_visibility(s.f.app());
  // Set directly in the record, because apply closes a ring that the record says is open.
  lock_ball(*s.f.ball)->menu_open = true;
  (void)s.f.backend().unminimize("main");
  s.f.backend().clear_records();
  apply_ball_visibility(s.f.app());
  EXPECT_FALSE(s.visible());
  EXPECT_FALSE(s.window_shown());
  EXPECT_FALSE(lock_ball(*s.f.ball)->menu_open);
  bool closed = false;
  for (const auto& event : s.f.backend().events()) {
    // A later menu event overwrites the result of an earlier one, so the last event to the ring
    // window must be the closing one.
    if (event.event == kBallMenuEvent && event.target == "ball-menu")
      closed = event.payload_json ==
               R"({"open":false,"direction":null,"orbX":0,"orbY":0,"width":0,"height":0})";
  }
  EXPECT_TRUE(closed);
  // The ring window goes 700 ms later, by a thread of its own.
  EXPECT_TRUE(
      s.f.backend().pump_until([&] { return !s.f.backend().window("ball-menu")->visible; }));
}

TEST(BallVisibility, ShowingATuckedBallBringsItHome) {
  Scene s(true, mode::WindowMode::App, MainIs::Minimized);
  // Taken before apply, so the test holds the receiver when the command is sent.
  auto motion = s.f.take_motion();
  lock_ball(*s.f.ball)->tuck = TuckState::Tucked;
  apply_ball_visibility(s.f.app());
  EXPECT_FALSE(lock_ball(*s.f.ball)->tuck);
  MotionCommand sent;
  ASSERT_EQ(motion.try_recv(sent), MotionReceiver::Poll::Ready);
  // The target is the record's frame, the same home position that a hover returns to.
  EXPECT_EQ(sent, (MotionCommand{MoveTo{1832, 400, MotionSpeed::Animated}}));
}

TEST(BallVisibility, TheFollowerCatchesAnUnreportedChange) {
  Scene s(true, mode::WindowMode::App, MainIs::Shown);
  apply_ball_visibility(s.f.app());
  ASSERT_FALSE(s.visible());
  (void)s.f.backend().minimize("main");
  ball_follow_check(s.f.app());
  // Runs what the check may have queued on the event loop before the record is read.
  s.f.backend().pump();
  EXPECT_TRUE(s.visible());
}

TEST(BallVisibility, TheFollowerThreadFollowsMain) {
  Scene s(true, mode::WindowMode::App, MainIs::Shown);
  spawn_ball_follow_thread(s.f.app());
  (void)s.f.backend().minimize("main");
  // This wait has to succeed before the main window is restored. Otherwise the second wait could
  // pass at once on the hidden state the scene started with.
  EXPECT_TRUE(s.f.backend().pump_until([&] { return s.visible(); }));
  (void)s.f.backend().unminimize("main");
  EXPECT_TRUE(s.f.backend().pump_until([&] { return !s.visible(); }));
}

TEST(BallVisibility, PostingDoesNothingWithoutTheBall) {
  testing::FakeApp fake;
  post_apply_ball_visibility(fake.app());
  // Without a managed ball nothing may even be queued, so the check is on the queue and not on a
  // later effect.
  EXPECT_EQ(fake.fake().queued(), 0u);
}

}  // namespace
}  // namespace diver::ball
