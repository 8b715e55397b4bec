/*
 * Sends command names to the desktop commands through a Desk or a whole FakeApp and checks the
 * exact replies. Inline commands have their reply ready when desk.invoke returns, while the other
 * commands are tested through desk.call or through the shell under the "plugin:desktop|" prefix.
 * Several tests change the ball record or the shortcut label directly and then read the change
 * back through a command. Much of the expected JSON is compared as text, so key order and spacing
 * count as part of the reply. The last two tests call the bridge handler and the string array
 * writer without a desk.
 */
#include "commands/desktop_plugin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ball/shell_link.h"
#include "ball/state.h"
#include "commands/inline_commands.h"
#include "context/app_config.h"
#include "desk.h"
#include "shortcut/active_shortcut.h"
#include "store/store.h"
#include "support/fake_app.h"

namespace diver::commands {
namespace {

using commands_testing::Desk;
using testing::FakeApp;

TEST(DesktopPlugin, MatchesNamesExactly) {
  Desk desk;
  // Near misses of real names: another case, an added blank, a letter too few or too many, a
  // hyphen for an underscore. "modules" is listed because it belongs to the bridge handler tested
  // further down and must not be taken here.
  const std::vector<std::string> strangers = {
      "Info",    "info ", " info",          "ball-ready",         "BALL_CONFIG", "ball_confi",
      "modules", "",      "ball_settingss", "media-capabilities", "infoo"};
  for (const auto& name : strangers) {
    auto outcome = desk.invoke("main", name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.reply) << name;
  }
}

TEST(DesktopPlugin, AnswersTheInlineCommandsWithinTheCall) {
  Desk desk;
  for (const std::string name :
       {"info", "ball_ready", "media_capabilities", "ball_settings", "ball_config"}) {
    auto outcome = desk.invoke("main", name);
    EXPECT_TRUE(outcome.handled) << name;
    // Tests that an answer is present, not that it is a success: ball_ready gets no arguments here
    // and answers with an error, which counts too.
    EXPECT_TRUE(outcome.reply) << name << " answers within the call";
  }
}

TEST(DesktopPlugin, TakesTheTaskCommandsAndTheyReadArgumentsBeforeTheGuard) {
  Desk desk;
  // For "mode" and "window_mode" this gives: invalid args `mode` for command `window_mode`:
  // command window_mode missing required key mode.
  const auto missing = [](const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
  };
  // No arguments are passed. open_files, portal_connect and minimize_to_ball require no key, so
  // they get as far as the window check; the other four stop at the missing key, which shows that
  // arguments are read first.
  const std::pair<std::string, std::string> cases[] = {
      {"open_files", "not available in window update"},
      {"window_mode", missing("mode", "window_mode")},
      {"portal_connect", "not available in window update"},
      {"set_ball_config", missing("actions", "set_ball_config")},
      {"set_ball_enabled", missing("enabled", "set_ball_enabled")},
      {"set_ball_allowed", missing("actions", "set_ball_allowed")},
      {"minimize_to_ball", "not available in window update"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(desk.call("update", name), shell::Reply(std::unexpected(expected))) << name;
  }
}

TEST(DesktopPlugin, TaskCommandsAnswerThroughTheShell) {
  FakeApp fake;
  ball::register_ball(fake.app(), std::make_shared<ball::Ball>(ball::BallRecord{}));
  fake.open("main", testing::portal_url("/"));
  EXPECT_EQ(fake.call("main", "plugin:desktop|window_mode", R"({"mode":"app"})"),
            shell::Reply("null"));
  // The mode name is compared with its case, so "App" is refused although "app" was accepted just
  // before.
  EXPECT_EQ(fake.call("main", "plugin:desktop|window_mode", R"({"mode":"App"})"),
            shell::Reply(std::unexpected(std::string("unknown window mode"))));
}

TEST(DesktopPlugin, InfoAnswersInEveryWindow) {
  Desk desk;
  const std::string portal(context::portal_origin_text());
  for (const std::string label : {"main", "ball", "ball-menu", "files", "update"}) {
    // The extra argument shows that info ignores keys it does not know.
    auto outcome = desk.invoke(label, "info", {{"ignored", 1}});
    // The first operand asks whether an answer came at all, the second whether it is a value and
    // not an error. The next statement dereferences both, so a failure has to end the test here.
    ASSERT_TRUE(outcome.reply && *outcome.reply) << label;
    // Version and platform are written out in the expected text, so a new version number has to be
    // entered here as well.
    EXPECT_EQ(**outcome.reply, R"({"version":"0.13.0","platform":"linux","portal":")" + portal +
                                   R"(","window":")" + label +
                                   R"(","shortcut":null,"modules":[]})");
  }
  // Changed on the same desk after the loop, to show that info reads the label at the time of the
  // call and does not keep the null it answered before.
  desk.shortcut->label = "Strg+Alt+Leertaste";
  auto json = nlohmann::json::parse(**desk.invoke("main", "info").reply);
  EXPECT_EQ(json["shortcut"], "Strg+Alt+Leertaste");
}

TEST(DesktopPlugin, InlineCommandsCheckTheirWindow) {
  struct Case {
    const char* label;
    const char* command;
    nlohmann::json args;
    std::string expected;  // "=<json>" or the error text
  };
  // The first three rows call ball_ready from a window that may not use it. A missing or wrongly
  // typed argument is still reported first, and the window error appears once the argument is
  // valid.
  const Case cases[] = {
      {"main", "ball_ready", nlohmann::json::object(),
       "invalid args `reducedMotion` for command `ball_ready`: command ball_ready missing "
       "required key reducedMotion"},
      {"main",
       "ball_ready",
       {{"reducedMotion", "yes"}},
       "invalid args `reducedMotion` for command `ball_ready`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"main", "ball_ready", {{"reducedMotion", true}}, "not available in window main"},
      {"ball", "media_capabilities", nlohmann::json::object(), "not available in window ball"},
      {"main", "media_capabilities", nlohmann::json::object(),
       R"(={"microphone":true,"camera":true,"geolocation":true})"},
      {"ball-menu", "ball_settings", nlohmann::json::object(), "not available in window ball-menu"},
      {"ball", "ball_config", nlohmann::json::object(), "not available in window ball"},
      {"main", "ball_settings", nlohmann::json::object(), R"(={"enabled":true,"shortcut":null})"},
  };
  for (const auto& c : cases) {
    // A new desk for each row keeps a change made by one command from reaching the next row.
    Desk desk;
    auto outcome = desk.invoke(c.label, c.command, c.args);
    ASSERT_TRUE(outcome.handled && outcome.reply) << c.command;
    const auto& reply = *outcome.reply;
    // Folds success and error into one string. The "=" in front of a success keeps a JSON reply
    // from passing for an error text, as in ={"enabled":true,"shortcut":null}.
    EXPECT_EQ(reply ? "=" + *reply : reply.error(), c.expected) << c.label << " " << c.command;
    // The flag must stay false even for the row that sends true, because that call comes from the
    // wrong window.
    EXPECT_FALSE(ball::lock_ball(*desk.ball)->reduced_motion);
  }
}

TEST(DesktopPlugin, BallReadyStoresReducedMotionAndAnswersTheStateWithoutBroadcast) {
  Desk desk;
  desk.fake.open("ball-menu", "app://localhost/ball-menu.html");
  // Drops whatever opening the window recorded, so that the empty event list at the end speaks for
  // the command alone.
  desk.fake.fake().clear_records();
  auto outcome = desk.invoke("ball-menu", "ball_ready", {{"reducedMotion", true}});
  ASSERT_TRUE(outcome.reply && *outcome.reply);
  EXPECT_TRUE(ball::lock_ball(*desk.ball)->reduced_motion);
  // The snapshot is taken after the call, so the reply must describe the state as the command left
  // it.
  EXPECT_EQ(**outcome.reply,
            ball::write_ball_state(ball::ball_state_snapshot(desk.fake.app())).dump());
  EXPECT_TRUE(desk.fake.fake().events().empty());
}

TEST(DesktopPlugin, BallSettingsFollowTheSwitch) {
  Desk desk;
  ball::lock_ball(*desk.ball)->enabled = false;
  desk.shortcut->label = "Strg+Alt+Umschalt+Leertaste";
  EXPECT_EQ(**desk.invoke("main", "ball_settings").reply,
            R"({"enabled":false,"shortcut":"Strg+Alt+Umschalt+Leertaste"})");
}

TEST(DesktopPlugin, BallConfigAnswersTheConfiguration) {
  Desk desk;
  ball::lock_ball(*desk.ball)->actions = std::vector<std::string>{"files", "search"};
  auto json = nlohmann::json::parse(**desk.invoke("main", "ball_config").reply);
  // Braces around two plain strings make a JSON array. An object would result if the elements were
  // themselves pairs that begin with a string.
  EXPECT_EQ(json["actions"], (nlohmann::json{"files", "search"}));
  EXPECT_EQ(json["maxActions"], 8);
}

TEST(DesktopPlugin, EndToEndFromTheBallPage) {
  FakeApp fake;
  ball::register_ball(fake.app(), std::make_shared<ball::Ball>(ball::BallRecord{}));
  fake.open("ball", "app://localhost/ball.html");
  auto reply = fake.call("ball", "plugin:desktop|ball_ready", R"({"reducedMotion":false})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(nlohmann::json::parse(*reply)["shortcut"], nullptr);
}

TEST(BridgePlugin, ModulesIsAnEmptyListWhateverTheArguments) {
  FakeApp fake;
  for (const std::string name : {"modules", "Modules", "modules ", "info"}) {
    // Filled by the responder below. An empty optional is unequal to any Reply, so a handler that
    // takes the name without answering before it returns fails the comparison.
    std::optional<shell::Reply> got;
    shell::Invocation invocation{
        .command = name,
        .args = {{"anything", true}},
        .webview = shell::Webview(fake.app().core(), "main"),
        .responder = shell::Responder([&](shell::Reply reply) { got = std::move(reply); }),
    };
    const bool handled = bridge_invoke_handler(invocation);
    EXPECT_EQ(handled, name == "modules") << name;
    if (handled) {
      EXPECT_EQ(got, shell::Reply("[]"));
    }
  }
}

TEST(InlineCommands, WritesStringArrays) {
  // Starts with text to prove that the writer appends: "x" becomes x[] after the empty list, and
  // the second array follows with no separator.
  std::string out = "x";
  write_json_string_array({}, out);
  write_json_string_array({"a\"b", "c"}, out);
  EXPECT_EQ(out, R"(x[]["a\"b","c"])");
}

}  // namespace
}  // namespace diver::commands
