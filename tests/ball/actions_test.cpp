#include "ball/actions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ball/state.h"
#include "ball_fixture.h"

namespace diver::ball {
namespace {

using Texts = std::vector<std::string>;
using A = BallAction;

const std::vector<BallAction> kDefaults = {A::Search,  A::NewMessage, A::Unread, A::NewEvent,
                                           A::NewTask, A::NewTicket,  A::Upload, A::Files};

TEST(BallActions, CatalogueTextsAndGates) {
  const Texts texts = {"search",     "new-message",   "unread",     "new-event",   "new-task",
                       "new-ticket", "upload",        "files",      "new-contact", "clock",
                       "new-post",   "notifications", "new-huddle", "dial"};
  ASSERT_EQ(known_ball_actions().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ball_action_text(known_ball_actions()[i]), texts[i]);
    EXPECT_EQ(ball_action_from_text(texts[i]), known_ball_actions()[i]);
  }
  for (A ungated : {A::Search, A::Files, A::Notifications}) EXPECT_FALSE(is_gated(ungated));
  for (A gated : {A::NewMessage, A::Upload, A::NewContact, A::NewPost, A::Dial})
    EXPECT_TRUE(is_gated(gated));
  EXPECT_FALSE(ball_action_from_text("Search"));
}

TEST(BallActions, ParsesConfiguredTexts) {
  struct Case {
    std::optional<Texts> texts;
    std::vector<BallAction> parsed;
  };
  const Case cases[] = {
      {std::nullopt, kDefaults},
      {Texts{}, kDefaults},
      {Texts{"Search", " files"}, kDefaults},
      {Texts{"dial", "search", "dial", "bogus", "files"}, {A::Dial, A::Search, A::Files}},
      {Texts{"dial", "clock", "new-post", "new-huddle", "new-contact", "notifications", "files",
             "upload", "search", "unread"},
       {A::Dial, A::Clock, A::NewPost, A::NewHuddle, A::NewContact, A::Notifications, A::Files,
        A::Upload}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_configured_actions(c.texts), c.parsed);
}

TEST(BallActions, EffectiveActionsFollowThePortalsPermission) {
  struct Case {
    std::optional<Texts> texts;
    std::optional<std::vector<BallAction>> allowed;
    std::vector<BallAction> shown;
  };
  const Case cases[] = {
      {Texts{"new-message", "dial"}, std::nullopt, {A::NewMessage, A::Dial}},
      {Texts{"new-message", "files", "notifications"},
       std::vector<BallAction>{},
       {A::Files, A::Notifications}},
      {Texts{"new-message", "upload"}, std::vector<BallAction>{}, {A::Search, A::Files}},
      {Texts{"new-message", "upload", "dial"},
       std::vector<BallAction>{A::Dial, A::Upload},
       {A::Upload, A::Dial}},
      {std::nullopt, std::vector<BallAction>{A::Unread}, {A::Search, A::Unread, A::Files}},
  };
  for (const auto& c : cases) EXPECT_EQ(effective_ball_actions(c.texts, c.allowed), c.shown);
}

TEST(BallActions, ConfigIsNotFilteredButTheStateIs) {
  BallRecord record;
  record.actions = Texts{"new-message", "files"};
  record.allowed = std::vector<BallAction>{};
  record.badge = store::BadgeMode::None;
  testing::BallFixture f(record);
  EXPECT_EQ(write_ball_config(read_ball_config(f.app())),
            R"({"actions":["new-message","files"],"badge":"none",)"
            R"("known":["search","new-message","unread","new-event","new-task","new-ticket",)"
            R"("upload","files","new-contact","clock","new-post","notifications","new-huddle",)"
            R"("dial"],"defaults":["search","new-message","unread","new-event","new-task",)"
            R"("new-ticket","upload","files"],"maxActions":8})");
  EXPECT_EQ(ball_state_snapshot(f.app()).actions, std::vector<BallAction>{A::Files});
}

TEST(BallActions, ConfigBeforeTheBallExistsComesFromTheStore) {
  testing::FakeApp fake;
  store::Stored stored;
  stored.ball.actions = Texts{"dial"};
  stored.ball.badge = store::BadgeMode::Both;
  fake.app().manage(std::make_shared<store::Store>(std::nullopt, stored));
  EXPECT_EQ(read_ball_config(fake.app()),
            (BallConfig{.actions = {A::Dial}, .badge = store::BadgeMode::Both}));
}

}  // namespace
}  // namespace diver::ball
