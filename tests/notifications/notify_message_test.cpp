/*
 * Exercises the notify_message command from the call down to the fake notifier and the log file. A
 * call passes through argument parsing, the window guard, the text checks, the test whether the
 * main window is in front and the rate limits before the notifier is asked to show it. Skipped and
 * dropped notifications still answer "null", so the tests tell them apart by shown(), the state
 * and the log.
 */
#include "notifications/notify_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "notifications/notifications.h"
#include "platform/fake/fake_notifier.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::notifications {
namespace {

using namespace std::chrono_literals;
using Shown = platform::FakeNotifier::Shown;

class NotifyMessage : public ::testing::Test {
 protected:
  // The main window starts minimized because a window in front would suppress the notifications
  // that most tests expect.
  NotifyMessage() {
    EXPECT_TRUE(log::install_file_logger({.folder = dir_.path()}));
    state_->notifier = notifier_;
    fake_.app().manage(state_);
    main_ = fake_.open("main", testing::portal_url("/chat"));
    EXPECT_TRUE(main_->minimize());  // not in front
  }
  // A destructor's body runs before the members are destroyed, so the logger is gone before dir_
  // is.
  ~NotifyMessage() override { log::uninstall_logger(); }

  // Sends the call by window label under the plugin's command name, with all three keys present. A
  // test for missing or mistyped arguments has to build its own invocation.
  shell::Reply notify(const std::string& title, const std::string& body, const std::string& tag,
                      const std::string& label = "main") {
    nlohmann::json args = {{"title", title}, {"body", body}, {"tag", tag}};
    return fake_.call(label, "plugin:desktop|notify_message", args.dump());
  }
  // The logger is uninstalled before the file is read, so the tests call this last, after the
  // actions whose lines they look for.
  std::string log_text() {
    log::uninstall_logger();
    return testing::read_file(dir_ / "desktop.log");
  }

  testing::TempDir dir_;
  testing::FakeApp fake_;
  std::shared_ptr<platform::FakeNotifier> notifier_ = std::make_shared<platform::FakeNotifier>();
  std::shared_ptr<Notifications> state_ = std::make_shared<Notifications>();
  // Optional because the window is opened in the constructor's body, after the app has been given
  // its state.
  std::optional<shell::Window> main_;
};

TEST_F(NotifyMessage, ShowsTheCleanedTextsAndAnswersNull) {
  auto reply = notify("  Neue \t Nachricht ", "Anna:\r\n\r\n  Hallo  \n", "chat:42");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(notifier_->shown(), (std::vector<Shown>{{"Neue Nachricht", "Anna:\nHallo"}}));
  // The lengths are those of the cleaned texts: "Neue Nachricht" has 4 + 1 + 9 = 14 characters,
  // and "Anna:\nHallo" has 5 + 1 + 5 = 11 with the line break.
  EXPECT_NE(log_text().find("[desktop] notification shown: tag chat:42, title 14 chars, body 11 "
                            "chars"),
            std::string::npos);
}

TEST_F(NotifyMessage, RefusesBadTextsWithTheReasonAndLogsTheLengthsAsReceived) {
  // The title and the tag are both bad, and the title's fault is the one reported. The log counts
  // "ü" as one character although it has two bytes.
  auto reply = notify(std::string(121, ' '), "ü", "a.b");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "title is too long");
  EXPECT_EQ(notify("t", "", "a b").error(), "invalid tag");
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_NE(log_text().find("[desktop] notify_message rejected (title is too long): title 121 "
                            "chars, body 1 chars, tag 3 chars"),
            std::string::npos);
}

TEST_F(NotifyMessage, ArgumentsComeBeforeTheWindowGuard) {
  // Called as the dispatcher would be from a window the permission tables let through.
  auto direct = [&](const std::string& label, nlohmann::json args) {
    // The responder may answer after the command has returned, so the loop is pumped until got is
    // filled. got is captured by reference and must live until then.
    std::optional<shell::Reply> got;
    shell::Invocation invocation{
        .command = "notify_message",
        .args = std::move(args),
        .webview = shell::Webview(fake_.app().core(), label),
        .responder = shell::Responder([&got](shell::Reply r) { got = std::move(r); }),
    };
    notify_message_command(invocation);
    EXPECT_TRUE(fake_.fake().pump_until([&] { return got.has_value(); }));
    return got.value_or(shell::Reply(std::unexpected(std::string("no reply"))));
  };
  EXPECT_EQ(direct("files", {{"title", "t"}, {"body", "b"}}).error(),
            "invalid args `tag` for command `notify_message`: command notify_message missing "
            "required key tag");
  EXPECT_EQ(direct("files", {{"title", "t"}, {"body", 5}, {"tag", ""}}).error(),
            "invalid args `body` for command `notify_message`: invalid type: integer `5`, "
            "expected a string");
  // The tag "a b" would be refused as invalid, but the window guard answers first: the order is
  // arguments, window, then texts.
  EXPECT_EQ(direct("files", {{"title", "t"}, {"body", "b"}, {"tag", "a b"}}).error(),
            "not available in window files");
  EXPECT_TRUE(notifier_->shown().empty());
}

TEST_F(NotifyMessage, NothingIsShownWhileTheMainWindowIsInFront) {
  ASSERT_TRUE(main_->unminimize());
  ASSERT_TRUE(main_->set_focus());
  EXPECT_EQ(*notify("a", "", "x"), "null");
  EXPECT_EQ(*notify("b", "", "x"), "null");
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_TRUE(state_->recent.empty());  // skipped ones count toward no limit
  ASSERT_TRUE(main_->minimize());
  // "c" has the same tag as the two skipped calls and the clock has not moved, so it is shown only
  // because those were never recorded.
  EXPECT_EQ(*notify("c", "", "x"), "null");
  EXPECT_EQ(notifier_->shown(), (std::vector<Shown>{{"c", ""}}));
}

TEST_F(NotifyMessage, FrontTestTreatsUnansweredQueriesAsDesigned) {
  ASSERT_TRUE(main_->unminimize());
  ASSERT_TRUE(main_->set_focus());
  // Visibility unknown counts as visible: still in front.
  fake_.fake().set_failure("is_visible", "no answer");
  EXPECT_TRUE(main_window_in_front(fake_.app()));
  // Focus unknown counts as not focused.
  fake_.fake().set_failure("is_focused", "no answer");
  // The is_visible failure set above stays in force for the rest of the test, so the later checks
  // run with visibility unknown as well.
  EXPECT_FALSE(main_window_in_front(fake_.app()));
  fake_.fake().set_failure("is_focused", std::nullopt);
  // Minimized unknown counts as not minimized.
  fake_.fake().set_failure("is_minimized", "no answer");
  EXPECT_TRUE(main_window_in_front(fake_.app()));
  ASSERT_TRUE(main_->destroy());
  // Without a main window nothing can be in front, so notifications are not held back.
  EXPECT_FALSE(main_window_in_front(fake_.app()));
}

TEST_F(NotifyMessage, RateLimitsDropQuietlyOnTheFakeClock) {
  EXPECT_EQ(*notify("eins", "", "chat"), "null");
  fake_.fake().fake_clock().advance(4900ms);
  EXPECT_EQ(*notify("zwei", "", "chat"), "null");
  // "drei" comes 5000 ms after "eins" and is shown. If the drop at 4900 ms had restarted the wait,
  // it would come only 100 ms later and be dropped too.
  fake_.fake().fake_clock().advance(100ms);
  EXPECT_EQ(*notify("drei", "", "chat"), "null");
  EXPECT_EQ(notifier_->shown(), (std::vector<Shown>{{"eins", ""}, {"drei", ""}}));
  EXPECT_NE(log_text().find("[desktop] notification for chat dropped: same tag within 5 s"),
            std::string::npos);
}

TEST_F(NotifyMessage, AFailedShowIsReportedAndStillCounts) {
  notifier_->set_failure("no notification service");
  auto reply = notify("eins", "", "chat");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "could not show the notification: no notification service");
  // With the failure cleared, "zwei" could be shown, so its absence proves that the failed "eins"
  // used up the tag's 5 s.
  notifier_->set_failure(std::nullopt);
  EXPECT_EQ(*notify("zwei", "", "chat"), "null");  // same tag within 5 s: dropped
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_NE(log_text().find("[desktop] notification for chat could not be shown: no notification "
                            "service"),
            std::string::npos);
}

}  // namespace
}  // namespace diver::notifications
