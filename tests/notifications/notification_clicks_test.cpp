/*
 * Drives the click handling through a fake notifier and a fake app. The fixture subscribes the
 * app, act() then plays a click with an action name, and pump() runs the fake's loop, after which
 * the tests read the window's state. The pump is needed because a click posts its work to the
 * loop.
 */
#include "notifications/notification_clicks.h"

#include <gtest/gtest.h>

#include "notifications/notifications.h"
#include "platform/fake/fake_notifier.h"
#include "support/fake_app.h"

namespace diver::notifications {
namespace {

class NotificationClicks : public ::testing::Test {
 protected:
  NotificationClicks() {
    // The subscription is given just the app, so the state must have its notifier and be managed
    // by the app before that call.
    state_->notifier = notifier_;
    fake_.app().manage(state_);
    subscribe_notification_clicks(fake_.app());
  }

  testing::FakeApp fake_;
  std::shared_ptr<platform::FakeNotifier> notifier_ = std::make_shared<platform::FakeNotifier>();
  std::shared_ptr<Notifications> state_ = std::make_shared<Notifications>();
};

TEST_F(NotificationClicks, OpenAndTapBringTheMainWindowForward) {
  EXPECT_EQ(notifier_->listener_count(), 1U);
  auto main = fake_.open("main", testing::portal_url("/"));
  for (const char* action : {"open", "tap"}) {
    // Minimizing and hiding again in each round makes "tap" prove itself; otherwise it would pass
    // on what "open" had already done.
    ASSERT_TRUE(main.minimize());
    ASSERT_TRUE(main.hide());
    notifier_->act(action);
    fake_.fake().pump();
    auto window = fake_.fake().window("main");
    EXPECT_FALSE(window->minimized) << action;
    EXPECT_TRUE(window->visible) << action;
    EXPECT_TRUE(window->focused) << action;
  }
}

TEST_F(NotificationClicks, OtherActionsDoNothing) {
  auto main = fake_.open("main", testing::portal_url("/"));
  ASSERT_TRUE(main.minimize());
  // Action names match exactly: another case, a trailing blank or an empty name leaves the window
  // minimized.
  for (const char* action : {"Open", "TAP", "", "dismiss", "open "}) {
    notifier_->act(action);
    fake_.fake().pump();
    EXPECT_TRUE(fake_.fake().window("main")->minimized) << action;
  }
}

TEST_F(NotificationClicks, AClickWithoutAMainWindowOrAppDoesNothing) {
  notifier_->act("open");
  fake_.fake().pump();
  EXPECT_FALSE(fake_.fake().has_window("main"));
  // A click delivered after the app is gone finds nothing to post to.
  on_notification_action(std::weak_ptr<shell::AppCore>(), "open");
}

TEST_F(NotificationClicks, ClicksFromAnotherThreadArePostedToTheLoop) {
  auto main = fake_.open("main", testing::portal_url("/"));
  ASSERT_TRUE(main.minimize());
  std::thread other([this] { notifier_->act("open"); });
  // After the join, act() has returned on its own thread, and the window changes while this thread
  // runs the loop.
  other.join();
  ASSERT_TRUE(fake_.fake().pump_until([&] { return !fake_.fake().window("main")->minimized; }));
}

}  // namespace
}  // namespace diver::notifications
