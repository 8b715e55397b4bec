#include "badge/badge_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "badge/badge.h"
#include "badge/badge_overlay.h"
#include "ball/state.h"
#include "context/app_context.h"
#include "logging/log.h"
#include "shell/window_icon.h"
#include "shortcut/active_shortcut.h"
#include "store/store.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::badge {
namespace {

class BadgeCommands : public ::testing::Test {
 protected:
  BadgeCommands() {
    EXPECT_TRUE(log::install_file_logger({.folder = dir_.path()}));
    app().manage(badge_);
    app().manage(ball_);
    app().manage(std::make_shared<shortcut::ActiveShortcut>());
    app().manage(std::make_shared<store::Store>(std::nullopt, store::Stored{}));
    fake_.open("main", testing::portal_url("/"));
    fake_.open("ball", "app://localhost/ball.html");
  }
  ~BadgeCommands() override { log::uninstall_logger(); }

  shell::App& app() { return fake_.app(); }
  shell::FakeBackend& backend() { return fake_.fake(); }

  shell::Reply call(const std::string& command, const std::string& count_json) {
    return fake_.call("main", "plugin:desktop|" + command, R"({"count":)" + count_json + "}");
  }
  void unread(std::uint32_t count) {
    ASSERT_EQ(*call("set_unread_badge", std::to_string(count)), "null");
  }
  void notifications(std::uint32_t count) {
    ASSERT_EQ(*call("set_notification_badge", std::to_string(count)), "null");
  }
  // The "unread" and "count" of every `ball://state` sent to the ball so far.
  std::vector<std::pair<int, int>> broadcasts() {
    std::vector<std::pair<int, int>> out;
    for (const auto& event : backend().events()) {
      if (event.event != ball::kBallStateEvent || event.target != "ball") continue;
      auto payload = nlohmann::json::parse(event.payload_json);
      out.emplace_back(payload["unread"].get<int>(), payload["count"].get<int>());
    }
    return out;
  }
  std::optional<std::uint32_t> applied() {
    std::lock_guard lock(badge_->mutex);
    return badge_->last_applied;
  }
  std::string log_text() {
    log::uninstall_logger();
    return testing::read_file(dir_ / "desktop.log");
  }

  testing::TempDir dir_;
  testing::FakeApp fake_;
  std::shared_ptr<Badge> badge_ = std::make_shared<Badge>();
  std::shared_ptr<ball::Ball> ball_ = std::make_shared<ball::Ball>(ball::BallRecord{});
};

shell::IconImage dot() {
  const auto pixels = render_badge_overlay();
  return {32, 32, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
}

TEST_F(BadgeCommands, TheFirstCountMarksTheIconAndRepeatsChangeNothing) {
  unread(150000);
  EXPECT_EQ(applied(), 99999U);
  EXPECT_EQ(ball::lock_ball(*ball_)->unread, 99999U);
  auto requests = backend().overlay_requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].label, "main");
  EXPECT_EQ(requests[0].overlay, dot());
  EXPECT_EQ(broadcasts(), (std::vector<std::pair<int, int>>{{99999, 99999}}));
  unread(99999);
  EXPECT_EQ(backend().overlay_requests().size(), 1U);
  EXPECT_EQ(broadcasts().size(), 1U);
}

TEST_F(BadgeCommands, EveryNewCountGetsTheSameDotAndZeroTakesItAway) {
  unread(3);
  unread(7);
  unread(0);
  auto requests = backend().overlay_requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].overlay, dot());
  EXPECT_EQ(requests[1].overlay, dot());
  EXPECT_EQ(requests[2].overlay, std::nullopt);
  EXPECT_EQ(backend().window("main")->overlay_icon, std::nullopt);
  EXPECT_EQ(broadcasts(), (std::vector<std::pair<int, int>>{{3, 3}, {7, 7}, {0, 0}}));
}

TEST_F(BadgeCommands, TheDotIsDrawnOntoTheProgramsIconNotInItsPlace) {
  const context::AppContext context = context::build_app_context(context::PageTable{});
  std::vector<shell::IconImage> sizes;
  for (const context::Icon& icon : context.window_icons)
    sizes.push_back({icon.width, icon.height, icon.rgba});
  ASSERT_FALSE(sizes.empty());
  backend().set_default_window_icon(sizes);
  unread(4);
  const auto marked = backend().window("main")->icons;
  ASSERT_EQ(marked.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(marked[i], shell::mark_icon(sizes[i], dot()));
    EXPECT_NE(marked[i], sizes[i]);
  }
  unread(0);
  EXPECT_EQ(backend().window("main")->icons, sizes);
}

TEST_F(BadgeCommands, ZeroAtStartStillReachesTheIcon) {
  unread(0);
  ASSERT_EQ(backend().overlay_requests().size(), 1U);
  EXPECT_EQ(backend().overlay_requests()[0].overlay, std::nullopt);
  EXPECT_EQ(applied(), 0U);
  EXPECT_TRUE(broadcasts().empty());  // the ball's count was 0 already
}

TEST_F(BadgeCommands, TheNotificationCountNeverTouchesTheIcon) {
  ball::lock_ball(*ball_)->badge = store::BadgeMode::Notifications;
  notifications(4);
  notifications(4);
  notifications(4294967295U);
  EXPECT_TRUE(backend().overlay_requests().empty());
  EXPECT_EQ(applied(), std::nullopt);
  EXPECT_EQ(ball::lock_ball(*ball_)->notifications, 99999U);
  EXPECT_EQ(broadcasts(), (std::vector<std::pair<int, int>>{{0, 4}, {0, 99999}}));
}

TEST_F(BadgeCommands, AFailedMarkIsLoggedAndNotRetriedForTheSameCount) {
  backend().set_failure("set_overlay_icon", "no taskbar");
  unread(5);
  EXPECT_EQ(applied(), 5U);
  EXPECT_EQ(ball::lock_ball(*ball_)->unread, 5U);
  backend().set_failure("set_overlay_icon", std::nullopt);
  unread(5);
  EXPECT_TRUE(backend().overlay_requests().empty());
  EXPECT_NE(log_text().find("[desktop] badge update failed: no taskbar"), std::string::npos);
}

TEST_F(BadgeCommands, WithoutAMainWindowOnlyTheBallChanges) {
  // Called as the dispatcher would be, since the page that asked is gone with its window.
  ASSERT_TRUE(app().get_window("main")->destroy());
  std::optional<shell::Reply> got;
  shell::Invocation invocation{
      .command = "set_unread_badge",
      .args = {{"count", 2}},
      .webview = shell::Webview(app().core(), "main"),
      .responder = shell::Responder([&got](shell::Reply r) { got = std::move(r); }),
  };
  set_unread_badge_command(invocation);
  ASSERT_TRUE(backend().pump_until([&] { return got.has_value(); }));
  EXPECT_EQ(**got, "null");
  EXPECT_TRUE(backend().overlay_requests().empty());
  EXPECT_EQ(applied(), 2U);
  EXPECT_EQ(ball::lock_ball(*ball_)->unread, 2U);
}

TEST_F(BadgeCommands, OnlyUnsignedThirtyTwoBitCountsAreRead) {
  struct Case {
    nlohmann::json args;
    std::string error;  // empty: read
  };
  const std::string prefix = "invalid args `count` for command `set_unread_badge`: ";
  const Case cases[] = {
      {{{"count", 4294967295U}}, ""},
      {{{"count", 0}}, ""},
      {{{"count", -1}}, prefix + "invalid value: integer `-1`, expected u32"},
      {{{"count", 4294967296U}}, prefix + "invalid value: integer `4294967296`, expected u32"},
      {{{"count", 2.5}}, prefix + "invalid type: floating point `2.5`, expected u32"},
      {{{"count", "3"}}, prefix + "invalid type: string \"3\", expected u32"},
      {nlohmann::json::object(), prefix + "command set_unread_badge missing required key count"},
  };
  for (const auto& c : cases) {
    auto count = read_badge_count(c.args, "set_unread_badge");
    if (c.error.empty()) {
      EXPECT_TRUE(count) << c.args.dump();
    } else {
      ASSERT_FALSE(count) << c.args.dump();
      EXPECT_EQ(count.error(), c.error);
    }
  }
  EXPECT_EQ(call("set_unread_badge", "-1").error(),
            prefix + "invalid value: integer `-1`, expected u32");
  EXPECT_TRUE(backend().overlay_requests().empty());
  EXPECT_EQ(applied(), std::nullopt);
}

TEST_F(BadgeCommands, OtherWindowsAreTurnedAway) {
  for (auto* body : {&set_unread_badge_command, &set_notification_badge_command}) {
    std::optional<shell::Reply> got;
    shell::Invocation invocation{
        .command = "set_unread_badge",
        .args = {{"count", 2}},
        .webview = shell::Webview(app().core(), "ball"),
        .responder = shell::Responder([&got](shell::Reply r) { got = std::move(r); }),
    };
    (*body)(invocation);
    ASSERT_TRUE(backend().pump_until([&] { return got.has_value(); }));
    EXPECT_EQ(got->error(), "not available in window ball");
  }
  EXPECT_EQ(ball::lock_ball(*ball_)->unread, 0U);
  EXPECT_EQ(applied(), std::nullopt);
}

}  // namespace
}  // namespace diver::badge
