// The ball as the desktop shell reaches it through the link: the enabled flag and the switch.
#include "ball/shell_link.h"

#include <gtest/gtest.h>

#include "ball_fixture.h"
#include "store/store.h"
#include "windows/windows.h"

namespace diver::ball {
namespace {

using testing::BallFixture;

TEST(BallShellLink, SwitchingTheBallOffBringsAHiddenMainWindowBack) {
  BallFixture f;
  f.fake.open("main", testing::portal_url("/"));
  // Minimized first, so that the switch has something to undo.
  ASSERT_TRUE(f.backend().minimize("main"));

  windows::apply_ball_enabled(f.app(), true);
  EXPECT_TRUE(f.backend().window("main")->minimized) << "switching on shows nothing by itself";

  // Switching off changes three things: the flag in the record, the saved store, and `main`, which
  // is restored, shown and focused so that the user still has a window to work with.
  windows::apply_ball_enabled(f.app(), false);
  EXPECT_FALSE(windows::is_ball_enabled(f.app()));
  EXPECT_FALSE(lock_ball(*f.ball)->enabled);
  EXPECT_FALSE(store::read_store(*store::store_state(f.app())).ball.enabled) << "saved";
  const auto main = *f.backend().window("main");
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
}

TEST(BallShellLink, TheEnabledFlagIsTheBallsOnceRegistered) {
  BallRecord record;
  // The record and the store disagree on purpose. The answer follows the record, both at the start
  // and after it is changed below without touching the store.
  record.enabled = false;
  BallFixture f(record);
  EXPECT_FALSE(windows::is_ball_enabled(f.app())) << "the stored document says on";
  lock_ball(*f.ball)->enabled = true;
  EXPECT_TRUE(windows::is_ball_enabled(f.app()));
}

}  // namespace
}  // namespace diver::ball
