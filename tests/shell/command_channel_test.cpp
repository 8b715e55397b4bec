// The command channel end to end on the fake backend: key check, permission check by window and
// origin, dispatch, and the texts a page gets back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main_thread/window_guard.h"
#include "support/fake_app.h"

namespace diver {
namespace {

using testing::FakeApp;
using testing::portal_url;

constexpr const char* kStartPage = "app://localhost/index.html";

// The "=" before a reply keeps a result from being taken for an error of the same wording. Most
// rows need no arguments, hence the empty object as default.
struct Row {
  const char* label;
  std::string url;
  const char* command;
  std::string expected;  // "=<json>" for a reply, otherwise the error text
  std::string args = "{}";
};

void check_rows(FakeApp& fake, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // A label can be in use only once, so the window left by an earlier row is destroyed before
    // this row opens its own. Each row then starts with a fresh page.
    if (auto existing = fake.app().get_window(row.label)) (void)existing->destroy();
    fake.open(row.label, row.url);
    auto reply = fake.call(row.label, row.command, row.args);
    std::string got = reply ? "=" + *reply : reply.error();
    EXPECT_EQ(got, row.expected) << row.label << " on " << row.url << " calls " << row.command;
  }
}

TEST(CommandChannel, RefusesByWindowAndOriginAndReportsUnknownCommands) {
  FakeApp fake;
  const std::string evil = "https://" + std::string(portal_url("").substr(8)) + ".evil.example/";
  const std::string plain_http = "http://" + std::string(portal_url("/").substr(8));
  // The text shows how far a call came. "not found" means that the address names no command, "not
  // allowed by ACL" that the tables refused this window and origin, and "invalid args" or "state
  // not managed" that the call passed them and stopped in the command. Rows that should pass
  // therefore use bad or missing arguments where the command would otherwise act.
  check_rows(
      fake,
      {
          // The start page: bootstrap commands pass the tables, portal-only ones do not.
          {"main", kStartPage, "plugin:desktop|info",
           "={\"version\":\"0.13.0\",\"platform\":\"linux\",\"portal\":\"" + portal_url("") +
               "\",\"window\":\"main\",\"shortcut\":null,\"modules\":[]}"},
          // Ill-typed arguments show that a call got past the tables without doing anything.
          {"main", kStartPage, "plugin:desktop|portal_connect",
           "invalid args `next` for command `portal_connect`: invalid type: integer `5`, expected "
           "a "
           "string",
           R"({"next":5})"},
          {"main", kStartPage, "plugin:desktop|window_mode",
           "Command window_mode not allowed by ACL"},
          {"main", kStartPage, "plugin:bridge|modules", "Command modules not allowed by ACL"},
          {"main", kStartPage, "plugin:event|listen", "Command listen not allowed by ACL"},
          // The portal page: its capability, never the start page's.
          {"main", portal_url("/"), "plugin:desktop|window_mode",
           "invalid args `mode` for command `window_mode`: command window_mode missing required "
           "key "
           "mode"},
          {"main", portal_url("/"), "plugin:bridge|modules", "=[]"},
          {"main", portal_url("/"), "plugin:desktop|portal_connect",
           "Command portal_connect not allowed by ACL"},
          {"main", portal_url("/"), "plugin:event|listen", "Command listen not allowed by ACL"},
          // Look-alike origins get nothing.
          {"main", evil, "plugin:desktop|window_mode", "Command window_mode not allowed by ACL"},
          {"main", evil, "plugin:bridge|modules", "Command modules not allowed by ACL"},
          {"main", plain_http, "plugin:bridge|modules", "Command modules not allowed by ACL"},
          // The portal origin in another window.
          {"ball", portal_url("/"), "plugin:bridge|modules", "Command modules not allowed by ACL"},
          // Local pages of the other windows.
          {"ball", "app://localhost/ball.html", "plugin:desktop|ball_drag_move",
           "invalid args `dx` for command `ball_drag_move`: command ball_drag_move missing "
           "required "
           "key dx"},
          {"ball", "app://localhost/ball.html", "plugin:event|emit",
           "Command emit not allowed by ACL"},
          {"ball", "app://localhost/ball.html", "plugin:window|close",
           "Command close not allowed by ACL"},
          {"files", "app://localhost/files.html", "plugin:files|read_directory",
           "invalid args `path` for command `read_directory`: command read_directory missing "
           "required key path"},
          {"files", "app://localhost/files.html", "plugin:drag|start_drag",
           "invalid args `item` for command start_drag: expected a list of paths"},
          {"files", "app://localhost/files.html", "plugin:desktop|info",
           "Command info not allowed by ACL"},
          // The update state is not managed here: the call got past the tables.
          {"update", "app://localhost/update.html", "plugin:updates|update_state",
           "state not managed for field `state` on command `update_state`. You must call "
           "`.manage()` before using this command"},
          {"update", "app://localhost/update.html", "plugin:desktop|info",
           "Command info not allowed by ACL"},
          // Not a command address at all.
          {"ball", "app://localhost/ball.html", "modules", "Command modules not found"},
      });
}

TEST(CommandChannel, RefusesCallsWithoutTheInvokeKey) {
  FakeApp fake;
  fake.open("main", portal_url("/"));
  // No key, a short one, the right one with a character too many, and a wrong one of the right
  // length. The third would pass a comparison that looks only at the beginning.
  for (std::string key : {std::string(), std::string("x"), fake.app().invoke_key() + "x",
                          std::string(fake.app().invoke_key().size(), '0')}) {
    auto reply = fake.call("main", "plugin:bridge|modules", "{}", {.key = key});
    ASSERT_FALSE(reply) << key;
    EXPECT_EQ(reply.error(), "invalid invoke key");
  }
  // The same call with the default key succeeds, so the refusals above came from the key alone.
  EXPECT_EQ(fake.call("main", "plugin:bridge|modules").value(), "[]");
}

TEST(CommandChannel, TakesTheOriginFromTheShellNotFromThePageAlone) {
  FakeApp fake;
  fake.open("main", portal_url("/"));
  // A message that crossed a navigation: the page says portal, the view now shows another page.
  auto crossed = fake.call("main", "plugin:bridge|modules", "{}",
                           {.native_url = std::string("https://elsewhere.example/")});
  // Here the page names the portal and the view shows another address, which is enough to refuse.
  // The call below turns this round: the view shows the ball's page and the message names another
  // address. Neither side can grant rights without the other.
  EXPECT_EQ((crossed ? std::string("ok") : crossed.error()), "Command modules not allowed by ACL");
  // A page claiming the portal's location while the view shows something else.
  fake.open("ball", "app://localhost/ball.html");
  auto claimed = fake.call("ball", "plugin:desktop|ball_ready", "{}",
                           {.page_url = std::string("https://elsewhere.example/")});
  EXPECT_EQ((claimed ? std::string("ok") : claimed.error()),
            "Command ball_ready not allowed by ACL");
}

// Rights follow the page that is shown, not the one being loaded. If they changed when a
// navigation starts, the start page could not retry its connection while the portal is slow to
// answer.
TEST(CommandChannel, ThePageOnScreenKeepsItsRightsWhileTheNextOneLoads) {
  FakeApp fake;
  // With loads held, a navigation stays pending until commit_load, which gives the test the time
  // in between.
  fake.fake().hold_loads(true);
  shell::Window main = fake.open("main", kStartPage);
  // The start page sends the window to the portal, which takes its time to answer.
  ASSERT_TRUE(main.navigate(portal_url("/desktop")));
  EXPECT_EQ(main.url().value_or(""), kStartPage);
  // Used again after the load is committed, where it stands for a late message from the page that
  // has gone.
  const shell::FakeBackend::CallOptions from_start_page{.page_url = std::string(kStartPage)};
  auto retried =
      fake.call("main", "plugin:desktop|portal_connect", R"({"next":5})", from_start_page);
  // An error about the argument, not about the ACL, shows that the start page still has its right
  // to this command.
  EXPECT_EQ((retried ? std::string("ok") : retried.error()),
            "invalid args `next` for command `portal_connect`: invalid type: integer `5`, expected "
            "a string");
  auto info = fake.call("main", "plugin:desktop|info", "{}", from_start_page);
  EXPECT_TRUE(info) << info.error();

  // Once the portal page is on screen, it is the one that calls, with its own rights.
  ASSERT_TRUE(fake.fake().commit_load("main"));
  EXPECT_EQ(main.url().value_or(""), portal_url("/desktop"));
  // The message still names the start page, but the view now shows the portal, so info is refused
  // although the same call passed before the commit.
  auto stale = fake.call("main", "plugin:desktop|info", "{}", from_start_page);
  EXPECT_EQ((stale ? std::string("ok") : stale.error()), "Command info not allowed by ACL");
}

// A page chooses the command name, so an error must not send back a text of any length. This holds
// for both errors that repeat the name.
TEST(CommandChannel, EchoedCommandNamesAreCutToAHundredCharacters) {
  FakeApp fake;
  fake.open("main", portal_url("/"));
  // Counts pieces, not bytes: 250 times U+00E9 is 500 bytes but 250 characters.
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string command;
    std::string expected;
  };
  // The limit counts characters, so none is split: 100 of U+1F600 are 400 bytes and all are kept.
  // The part before the bar is not counted or repeated. With 101 characters the name is cut to 100
  // and gets an ellipsis; with exactly 100 it stays whole and gets none.
  const Case cases[] = {
      {repeat("x", 10'000'000), "Command " + repeat("x", 100) + "\u2026 not found"},
      {"plugin:bridge|" + repeat("\u00e9", 250),
       "Command " + repeat("\u00e9", 100) + "\u2026 not allowed by ACL"},
      {"plugin:bridge|" + repeat("\U0001F600", 101),
       "Command " + repeat("\U0001F600", 100) + "\u2026 not allowed by ACL"},
      {"plugin:bridge|" + repeat("y", 100), "Command " + repeat("y", 100) + " not allowed by ACL"},
  };
  for (const Case& c : cases) {
    auto reply = fake.call("main", c.command);
    // Failure messages show the first 40 bytes, since one of the names is ten million characters
    // long.
    ASSERT_FALSE(reply) << c.command.substr(0, 40);
    EXPECT_EQ(reply.error(), c.expected) << c.command.substr(0, 40);
  }
}

TEST(CommandChannel, RejectsArgumentsThatAreNotOneObject) {
  FakeApp fake;
  fake.open("main", portal_url("/"));
  // An array, a number, a text that is no JSON and a JSON string. The command itself needs no
  // arguments and succeeds with "{}", so only the shape of the arguments can be the reason to
  // refuse.
  for (const char* args : {"[]", "3", "not json", "\"text\""}) {
    auto reply = fake.call("main", "plugin:bridge|modules", args);
    ASSERT_FALSE(reply) << args;
    EXPECT_EQ(reply.error(), "invalid arguments for command modules: expected one JSON object");
  }
}

// A desktop dispatcher that knows every command and runs the window guard first, as the command
// bodies do: calls that pass the tables but not the guard get the guard's text.
shell::Plugin guarding_desktop_plugin() {
  shell::Plugin plugin;
  plugin.name = "desktop";
  plugin.dispatcher = [](shell::Invocation& call) {
    // A command without an entry in the guard skips the check and is answered with "ok".
    if (auto windows = main_thread::guard_windows("desktop", call.command)) {
      if (auto allowed = main_thread::ensure_window_allowed(call.webview, *windows); !allowed) {
        call.responder.reject(allowed.error());
        // True says that the command was handled, which a refusal is too. Returning here also
        // keeps the call from reaching resolve below.
        return true;
      }
    }
    call.responder.resolve(nlohmann::json("ok"));
    return true;
  };
  return plugin;
}

TEST(CommandChannel, TheWindowGuardRefusesWhereItIsNarrowerThanTheTables) {
  testing::FakeAppOptions options;
  options.plugins.push_back(guarding_desktop_plugin());
  FakeApp fake(std::move(options));
  // For ball_drag_start from ball-menu the tables say yes and the guard says no, so the guard's
  // text comes back and not the ACL's. ball_menu_hidden shows both sides: ball-menu gets "ok",
  // while ball passes the tables and is stopped by the guard.
  check_rows(fake,
             {
                 {"ball-menu", "app://localhost/ball-menu.html", "plugin:desktop|ball_drag_start",
                  "not available in window ball-menu"},
                 {"ball-menu", "app://localhost/ball-menu.html", "plugin:desktop|ball_context_menu",
                  "not available in window ball-menu"},
                 {"ball-menu", "app://localhost/ball-menu.html", "plugin:desktop|ball_menu_hidden",
                  "=\"ok\""},
                 {"ball", "app://localhost/ball.html", "plugin:desktop|ball_menu_hidden",
                  "not available in window ball"},
                 {"ball", "app://localhost/ball.html", "plugin:desktop|ball_drag_end", "=\"ok\""},
                 {"main", portal_url("/"), "plugin:desktop|window_mode", "=\"ok\""},
                 {"main", kStartPage, "plugin:desktop|open_files", "=\"ok\""},
             });
}

TEST(CommandChannel, DispatchersMayAnswerLaterFromAWorker) {
  testing::FakeAppOptions options;
  shell::Plugin plugin;
  plugin.name = "desktop";
  plugin.dispatcher = [](shell::Invocation& call) {
    // The worker takes copies of the responder and the label, because the dispatcher may have
    // returned before the answer is given.
    EXPECT_TRUE(call.webview.app().runtime().spawn(
        [responder = call.responder, label = call.webview.label()] {
          responder.resolve(nlohmann::json({{"window", label}}));
          // The first answer settles the call, so this one must not reach the page or replace the
          // result.
          responder.reject("a second answer is ignored");
        }));
    return true;
  };
  options.plugins.push_back(std::move(plugin));
  FakeApp fake(std::move(options));
  fake.open("ball", "app://localhost/ball.html");
  // The caller sees no difference between an answer given at once and one from a worker.
  EXPECT_EQ(fake.call("ball", "plugin:desktop|ball_ready").value(), R"({"window":"ball"})");
}

// A rejection can carry a JSON value or plain text, and both travel as one error string. A marker
// in front tells them apart, so a plain text that happens to begin with the marker must not be
// read as a value.
TEST(CommandChannel, AValueRejectionIsMarkedAndAPlainTextNeverPassesForOne) {
  std::vector<shell::Reply> replies;
  auto capture = [&replies](shell::Reply reply) { replies.push_back(std::move(reply)); };
  // The ordered type keeps "code" before "message", as the exact comparison below expects.
  shell::Responder(capture).reject_json(nlohmann::ordered_json{{"code", "busy"}, {"message", "x"}});
  shell::Responder(capture).reject(std::string(shell::kJsonRejectionMarker) + R"({"code":"x"})");
  shell::Responder(capture).reject("plain");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(shell::rejected_json(replies[0].error()),
            std::optional<std::string_view>(R"({"code":"busy","message":"x"})"));
  // reject took the marker off the front and left the rest, which is why rejected_json finds no
  // value in the next check.
  EXPECT_EQ(replies[1].error(), R"({"code":"x"})");
  EXPECT_EQ(shell::rejected_json(replies[1].error()), std::nullopt);
  EXPECT_EQ(replies[2].error(), "plain");
}

}  // namespace
}  // namespace diver
