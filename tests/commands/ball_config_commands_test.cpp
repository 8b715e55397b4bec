/*
 * Sends the ball's configuration commands through the desktop dispatcher and checks four things
 * around them: the reply, the record in memory, the saved store and the number of state
 * broadcasts. A refused command must leave the last three untouched. The configuration and the
 * enabled flag are saved, whereas the allowed actions live only in the record. The final test
 * calls the validation directly and sees typed actions instead of texts.
 */
#include "commands/ball_config_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ball/state.h"
#include "desk.h"
#include "store/store.h"
#include "support/fake_app.h"

namespace diver::commands {
namespace {

using commands_testing::Desk;
using nlohmann::json;

// The order is part of the default: the same ids in another order count as a list of the user's
// own.
const std::vector<std::string> kDefaults = {"search",   "new-message", "unread", "new-event",
                                            "new-task", "new-ticket",  "upload", "files"};

json repeated(const std::string& text, std::size_t times) {
  return json(std::vector<std::string>(times, text));
}

// An app whose ball windows exist, so that broadcasts reach somebody.
struct BallDesk : Desk {
  BallDesk() {
    fake.open("main", testing::portal_url("/"));
    fake.open("ball", "app://localhost/ball.html");
    fake.open("ball-menu", "app://localhost/ball-menu.html");
    // The pump lets events from opening the windows arrive before they are cleared, so broadcast
    // counts in the tests start at zero.
    fake.fake().pump();
    fake.fake().clear_records();
  }
};

TEST(SetBallConfig, RefusesInTheOrderOfItsChecksAndChangesNothing) {
  // Eight defaults and dial make nine different actions, one more than a list may hold.
  json nine = kDefaults;
  nine.push_back("dial");
  // 57 repeats and the eight defaults make 65 ids but only eight different actions. The refusal
  // shows that the limit of 64 applies to the ids as sent, before repeats are dropped.
  json sixty_five = repeated("search", 57);
  for (const auto& id : kDefaults) sixty_five.push_back(id);
  ASSERT_EQ(sixty_five.size(), 65u);
  // Ten ids with the unknown one last. The answer is "unknown action", so the ids are looked up to
  // the end before the number of actions is judged.
  json unknown_after_nine = nine;
  unknown_after_nine.push_back("nope");
  // Too long and unknown at once: the length is checked first, so no id is looked up.
  json too_many_unknown = repeated("nope", 65);

  struct Case {
    const char* label;
    json args;
    std::string error;
  };
  // Rows with two mistakes fix the order of the checks. A missing badge from window ball reports
  // the badge, so arguments are decoded before the window is checked. An empty list or an unknown
  // id wins over a bad badge. Texts must match exactly: "Search", "search " and "Both" are
  // refused.
  const Case cases[] = {
      {"main", {{"actions", sixty_five}, {"badge", "both"}}, "too many ids"},
      {"main", {{"actions", too_many_unknown}, {"badge", "x"}}, "too many ids"},
      {"main", {{"actions", json::array()}, {"badge", "x"}}, "at least one action is needed"},
      {"main", {{"actions", {"Search"}}, {"badge", "both"}}, "unknown action"},
      {"main", {{"actions", {"search "}}, {"badge", "both"}}, "unknown action"},
      {"main", {{"actions", {"files", "nope"}}, {"badge", "x"}}, "unknown action"},
      {"main", {{"actions", nine}, {"badge", "both"}}, "too many actions"},
      {"main", {{"actions", unknown_after_nine}, {"badge", "both"}}, "unknown action"},
      {"main", {{"actions", {"files"}}, {"badge", "Both"}}, "unknown badge"},
      {"main", {{"actions", {"files"}}, {"badge", ""}}, "unknown badge"},
      {"ball", {{"actions", {"files"}}, {"badge", "both"}}, "not available in window ball"},
      {"ball",
       {{"actions", {"files"}}},
       "invalid args `badge` for command `set_ball_config`: command set_ball_config missing "
       "required key badge"},
      {"main",
       {{"actions", "files"}, {"badge", "both"}},
       "invalid args `actions` for command `set_ball_config`: invalid type: string \"files\", "
       "expected a sequence"},
      {"main",
       {{"actions", {"files", 7}}, {"badge", "both"}},
       "invalid args `actions` for command `set_ball_config`: invalid type: integer `7`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    // A fresh desk for each case keeps one case from hiding a change made by another.
    BallDesk desk;
    EXPECT_EQ(desk.call(c.label, "set_ball_config", c.args), shell::Reply(std::unexpected(c.error)))
        << c.args.dump();
    EXPECT_EQ(ball::lock_ball(*desk.ball)->actions, std::nullopt);
    EXPECT_EQ(ball::lock_ball(*desk.ball)->badge, store::BadgeMode::Messages);
    // Equal to a default Stored, so nothing at all was saved, not just no ball settings.
    EXPECT_EQ(store::read_store(*desk.store), store::Stored{});
    EXPECT_EQ(desk.ball_broadcasts(), 0u);
  }
}

TEST(SetBallConfig, StoresTheListOrNoneForTheDefaultsAndBroadcastsOnce) {
  // An extra "search" in front and "unread" at the end. Keeping first occurrences gives exactly
  // the defaults again, so no list is stored.
  json defaults_with_repeats = kDefaults;
  defaults_with_repeats.insert(defaults_with_repeats.begin(), "search");
  defaults_with_repeats.push_back("unread");
  // Exactly at both limits, 64 ids and 8 actions, and therefore accepted.
  json sixty_four = repeated("dial", 57);  // and seven defaults: 8 distinct actions
  for (std::size_t i = 0; i < 7; ++i) sixty_four.push_back(kDefaults[i]);
  ASSERT_EQ(sixty_four.size(), 64u);
  std::vector<std::string> reversed(kDefaults.rbegin(), kDefaults.rend());

  struct Case {
    json actions;
    const char* badge;
    std::optional<std::vector<std::string>> stored;
    store::BadgeMode mode;
  };
  // nullopt stands for the defaults in their own order. In the row with files, search, files the
  // second files is dropped and the first keeps its place.
  const Case cases[] = {
      {kDefaults, "none", std::nullopt, store::BadgeMode::None},
      {defaults_with_repeats, "both", std::nullopt, store::BadgeMode::Both},
      {reversed, "messages", reversed, store::BadgeMode::Messages},
      {{"files", "search", "files"},
       "notifications",
       std::vector<std::string>{"files", "search"},
       store::BadgeMode::Notifications},
      {sixty_four, "both",
       std::vector<std::string>{"dial", "search", "new-message", "unread", "new-event", "new-task",
                                "new-ticket", "upload"},
       store::BadgeMode::Both},
  };
  for (const auto& c : cases) {
    BallDesk desk;
    // Starting from a list of its own shows that sending the defaults clears a stored list instead
    // of leaving it.
    ball::lock_ball(*desk.ball)->actions =
        std::vector<std::string>{"clock"};  // replaced, not merged
    auto reply = desk.call("main", "set_ball_config", {{"actions", c.actions}, {"badge", c.badge}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(ball::lock_ball(*desk.ball)->actions, c.stored) << c.actions.dump();
    EXPECT_EQ(ball::lock_ball(*desk.ball)->badge, c.mode);
    const store::Stored stored = store::read_store(*desk.store);
    EXPECT_EQ(stored.ball.actions, c.stored);
    EXPECT_EQ(stored.ball.badge, c.mode);
    // One command gives one broadcast, although it changes both the actions and the badge.
    EXPECT_EQ(desk.ball_broadcasts(), 1u);
    // The answer is the configuration as it now reads.
    EXPECT_EQ(desk.call("main", "ball_config"), reply);
    // With no list stored, the answer spells out the defaults, so the caller never sees a missing
    // list.
    EXPECT_EQ(json::parse(*reply)["actions"], json(c.stored.value_or(kDefaults)));
  }
}

TEST(SetBallAllowed, StoresTheKnownActionsAndBroadcastsOnlyAChange) {
  // One desk serves all the steps, because a step broadcasts only if its result differs from the
  // one before.
  BallDesk desk;
  EXPECT_EQ(desk.call("ball", "set_ball_allowed", {{"actions", json::array()}}),
            shell::Reply(std::unexpected(std::string("not available in window ball"))));
  EXPECT_EQ(desk.call("main", "set_ball_allowed", {{"actions", repeated("files", 65)}}),
            shell::Reply(std::unexpected(std::string("too many ids"))));
  EXPECT_EQ(ball::lock_ball(*desk.ball)->allowed, std::nullopt);
  EXPECT_EQ(desk.ball_broadcasts(), 0u);

  struct Step {
    json actions;
    std::vector<ball::BallAction> allowed;
    std::size_t broadcasts;  // in total so far
  };
  // Unknown ids are dropped silently here, where set_ball_config refuses them. The comparison
  // comes after dropping and removing repeats: files, nope, search, files becomes files, search,
  // so sending files, search next adds no broadcast. The order counts, so search, files is a
  // change again. The 64 repeats are within the limit and leave one action.
  const Step steps[] = {
      {{"nope", "Files"}, {}, 1},  // none to the empty list is a change
      {{"other"}, {}, 1},
      {{"files", "nope", "search", "files"},
       {ball::BallAction::Files, ball::BallAction::Search},
       2},
      {{"files", "search"}, {ball::BallAction::Files, ball::BallAction::Search}, 2},
      {{"search", "files"}, {ball::BallAction::Search, ball::BallAction::Files}, 3},
      {repeated("dial", 64), {ball::BallAction::Dial}, 4},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(desk.call("main", "set_ball_allowed", {{"actions", step.actions}}),
              shell::Reply("null"));
    EXPECT_EQ(ball::lock_ball(*desk.ball)->allowed, step.allowed) << step.actions.dump();
    EXPECT_EQ(desk.ball_broadcasts(), step.broadcasts) << step.actions.dump();
  }
  EXPECT_EQ(store::read_store(*desk.store), store::Stored{});  // never saved
}

TEST(SetBallEnabled, SwitchesSavesAndBringsAMinimizedMainWindowBack) {
  BallDesk desk;
  // The main window starts minimized so that switching the ball off has something to bring back.
  ASSERT_TRUE(desk.fake.app().get_window("main")->minimize());
  // The replies below carry this label, read from the shortcut state and not from the command's
  // arguments.
  desk.shortcut->label = "Strg+Alt+Leertaste";
  EXPECT_EQ(desk.call("ball-menu", "set_ball_enabled", {{"enabled", false}}),
            shell::Reply(std::unexpected(std::string("not available in window ball-menu"))));
  // The refused call from the ring window has not switched the ball off.
  EXPECT_TRUE(ball::lock_ball(*desk.ball)->enabled);

  const std::string off = R"({"enabled":false,"shortcut":"Strg+Alt+Leertaste"})";
  EXPECT_EQ(desk.call("main", "set_ball_enabled", {{"enabled", false}}), shell::Reply(off));
  EXPECT_FALSE(ball::lock_ball(*desk.ball)->enabled);
  EXPECT_FALSE(store::read_store(*desk.store).ball.enabled);
  EXPECT_FALSE(desk.fake.fake().window("main")->minimized);
  EXPECT_TRUE(desk.fake.fake().window("main")->visible);
  const std::size_t broadcasts = desk.ball_broadcasts();
  // Only a lower bound: the number of broadcasts for one switch is left open, and the repeat below
  // just has to add to it.
  EXPECT_GE(broadcasts, 1u);

  // The same value again is applied again.
  EXPECT_EQ(desk.call("main", "set_ball_enabled", {{"enabled", false}}), shell::Reply(off));
  EXPECT_GT(desk.ball_broadcasts(), broadcasts);

  EXPECT_EQ(desk.call("main", "set_ball_enabled", {{"enabled", true}}),
            shell::Reply(R"({"enabled":true,"shortcut":"Strg+Alt+Leertaste"})"));
  EXPECT_TRUE(store::read_store(*desk.store).ball.enabled);
}

TEST(BallConfigValidation, AcceptsExactlyTheCatalogueTexts) {
  // Every catalogue text is accepted alone; the validated list keeps first occurrences.
  for (ball::BallAction action : ball::known_ball_actions()) {
    // The action's text goes in and the same action must come out, so an action whose text the
    // validation does not know fails here.
    auto change = validate_ball_config({std::string(ball::ball_action_text(action))}, "none");
    ASSERT_TRUE(change) << ball::ball_action_text(action);
    EXPECT_EQ(change->actions, std::vector<ball::BallAction>{action});
  }
  EXPECT_EQ(validate_ball_config({"dial", "clock", "dial"}, "both"),
            (BallConfigChange{{ball::BallAction::Dial, ball::BallAction::Clock},
                              store::BadgeMode::Both}));
}

}  // namespace
}  // namespace diver::commands
