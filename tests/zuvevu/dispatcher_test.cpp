/*
 * Exercises the zuvevu command dispatcher against a fake app, first with a small route table of
 * its own and then with the plugin's real one. An invocation carries a command name, JSON
 * arguments, a window label and a responder; the dispatcher returns whether it took the name, and
 * the reply comes through the responder. The responder fills a shared slot under a mutex while the
 * test waits on it. The expected replies pin the order of refusals: arguments first, then the
 * window, then the command's body.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "printers.h"
#include "support/fake_app.h"
#include "zuvevu/mod.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

using nlohmann::json;

constexpr std::string_view kListArgs[] = {"organizationId"};

// Returns what the dispatcher handed over, so the reply text shows it: an organizationId of "o-1"
// becomes the args list ["o-1"], keys dropped. The ordered JSON keeps state before args, which the
// exact string comparison relies on.
std::expected<nlohmann::ordered_json, ZuvevuError> echo(CommandCall& call) {
  nlohmann::ordered_json out;
  out["state"] = call.state != nullptr;
  out["args"] = call.args;
  return out;
}

// Fails inside the body, once arguments and window have passed, so a test can reach the step that
// turns a ZuvevuError into a rejection.
std::expected<nlohmann::ordered_json, ZuvevuError> refuse(CommandCall&) {
  return std::unexpected(ZuvevuError{ZuvevuErrorCode::Offline, "weg"});
}

// zuvevu_status takes no arguments, so a call from the wrong window has the window guard as its
// first possible refusal.
const CommandRoute kTestRoutes[] = {
    {"zuvevu_status", {}, echo},
    {"zuvevu_list_files", kListArgs, echo},
    {"zuvevu_logo", {}, refuse},
};

class ZuvevuDispatcher : public ::testing::Test {
 protected:
  ZuvevuDispatcher() { fake.app().manage(std::make_shared<Zuvevu>()); }

  // The reply stays empty both when no route took the command and when the wait ran out; handled
  // tells the two apart.
  struct Outcome {
    bool handled = false;
    std::optional<shell::Reply> reply;
  };

  // Dispatches one invocation and blocks until the responder has run or 30 seconds are over. The
  // slot is shared with the responder, because a reply that comes after the timeout would
  // otherwise write into a stack frame that is gone.
  Outcome call(const std::string& label, const std::string& command, json args,
               std::span<const CommandRoute> routes) {
    auto slot = std::make_shared<Slot>();
    shell::Invocation invocation{
        .command = command,
        .args = std::move(args),
        .webview = shell::Webview(fake.app().core(), label),
        .responder = shell::Responder([slot](shell::Reply reply) {
          std::lock_guard lock(slot->mutex);
          slot->reply = std::move(reply);
          slot->ready.notify_all();
        }),
    };
    Outcome outcome;
    outcome.handled = dispatch_zuvevu_routes(invocation, routes);
    // An untaken command is not expected to answer, so waiting for it would cost the full 30
    // seconds.
    if (!outcome.handled) return outcome;
    // Locked only after the dispatch: a responder running on this same thread takes the mutex
    // itself and would deadlock if it were already held.
    std::unique_lock lock(slot->mutex);
    // The predicate also covers a reply that came before the wait began, whose notification nobody
    // heard. After a timeout the reply is still empty and the caller's check fails.
    slot->ready.wait_for(lock, std::chrono::seconds(30), [&] { return slot->reply.has_value(); });
    outcome.reply = slot->reply;
    return outcome;
  }

  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<shell::Reply> reply;
  };

  testing::FakeApp fake;
};

TEST_F(ZuvevuDispatcher, RunsArgumentsThenWindowGuardThenBody) {
  const auto ok = call("files", "zuvevu_list_files", {{"organizationId", "o-1"}}, kTestRoutes);
  EXPECT_TRUE(ok.handled);
  EXPECT_EQ(ok.reply, shell::Reply(R"({"state":true,"args":["o-1"]})"));

  // A command's own failure rejects with its error object, not with a text.
  const auto window = call("main", "zuvevu_status", json::object(), kTestRoutes);
  // The marker in front sets a JSON rejection apart from plain text; without it the object would
  // read as an ordinary error message.
  EXPECT_EQ(window.reply,
            shell::Reply(std::unexpected(
                std::string(shell::kJsonRejectionMarker) +
                R"({"code":"window","message":"In diesem Fenster nicht verfügbar (main)."})")));

  // The argument error comes first, as the channel's plain text.
  const auto missing = call("main", "zuvevu_list_files", json::object(), kTestRoutes);
  EXPECT_EQ(missing.reply, shell::Reply(std::unexpected(
                               "invalid args `organizationId` for command `zuvevu_list_files`: "
                               "command zuvevu_list_files missing required key organizationId")));
  // A number where a string is due is an argument error as well. Only the start of the text is
  // pinned, not the wording about the type.
  const auto mistyped = call("files", "zuvevu_list_files", {{"organizationId", 3}}, kTestRoutes);
  ASSERT_TRUE(mistyped.reply);
  EXPECT_TRUE(mistyped.reply->error().starts_with("invalid args `organizationId`"))
      << mistyped.reply->error();

  const auto failed = call("files", "zuvevu_logo", json::object(), kTestRoutes);
  // Asks first whether a reply arrived and then whether it is an error, since reading error()
  // below needs both.
  ASSERT_TRUE(failed.reply && !*failed.reply);
  EXPECT_EQ(shell::rejected_json(failed.reply->error()),
            std::optional<std::string_view>(R"({"code":"offline","message":"weg"})"));
}

TEST_F(ZuvevuDispatcher, TakesOnlyExactNamesWithABody) {
  EXPECT_FALSE(call("files", "zuvevu_Status", json::object(), kTestRoutes).handled);
  EXPECT_FALSE(call("files", "ZUVEVU_STATUS", json::object(), kTestRoutes).handled);
  EXPECT_FALSE(call("files", "zuvevu_status ", json::object(), kTestRoutes).handled);
  // This one is a command name of the plugin, but the test table has no route for it, so it is not
  // taken either.
  EXPECT_FALSE(call("files", "zuvevu_sign_in", json::object(), kTestRoutes).handled);
  // A route under a name that is no command of the plugin is never taken.
  const CommandRoute stray[] = {{"zuvevu_unknown", {}, echo}};
  EXPECT_FALSE(call("files", "zuvevu_unknown", json::object(), stray).handled);
}

// Uses the real table with empty arguments. The complaint about organizationId shows that the
// command was routed and its arguments were read, without a portal having to answer.
TEST_F(ZuvevuDispatcher, ThePortalListImagesStampsAndLinksHaveTheirBodies) {
  for (const char* name : {"zuvevu_list_files", "zuvevu_stamps", "zuvevu_stamp_image",
                           "zuvevu_logo", "zuvevu_open_in_portal"}) {
    auto slot = std::make_shared<Slot>();
    shell::Invocation invocation{.command = name,
                                 .args = json::object(),
                                 .webview = shell::Webview(fake.app().core(), "files"),
                                 .responder = shell::Responder([slot](shell::Reply reply) {
                                   std::lock_guard lock(slot->mutex);
                                   slot->reply = std::move(reply);
                                   slot->ready.notify_all();
                                 })};
    EXPECT_TRUE(dispatch_zuvevu_command(invocation)) << name;
    std::unique_lock lock(slot->mutex);
    slot->ready.wait_for(lock, std::chrono::seconds(30), [&] { return slot->reply.has_value(); });
    ASSERT_TRUE(slot->reply && !*slot->reply) << name;
    EXPECT_TRUE(slot->reply->error().starts_with("invalid args `organizationId`"))
        << slot->reply->error();
  }
}

// The window "main" would be refused in both calls. The unknown kind "stamps" is reported before
// that happens, while the valid kind "processes" gets past the arguments and meets the window
// guard.
TEST_F(ZuvevuDispatcher, APortalTargetIsReadBeforeTheWindowIsChecked) {
  auto answer = [&](const std::string& label, json args) {
    auto slot = std::make_shared<Slot>();
    shell::Invocation invocation{.command = "zuvevu_open_in_portal",
                                 .args = std::move(args),
                                 .webview = shell::Webview(fake.app().core(), label),
                                 .responder = shell::Responder([slot](shell::Reply reply) {
                                   std::lock_guard lock(slot->mutex);
                                   slot->reply = std::move(reply);
                                   slot->ready.notify_all();
                                 })};
    EXPECT_TRUE(dispatch_zuvevu_command(invocation));
    std::unique_lock lock(slot->mutex);
    slot->ready.wait_for(lock, std::chrono::seconds(30), [&] { return slot->reply.has_value(); });
    return slot->reply;
  };
  const std::string org = "00000000-0000-0000-0000-0000000000aa";
  EXPECT_EQ(answer("main", {{"organizationId", org}, {"target", {{"kind", "stamps"}}}}),
            shell::Reply(std::unexpected(
                "invalid args `target` for command `zuvevu_open_in_portal`: unknown variant "
                "`stamps`, expected one of `stamp`, `start`, `processes`, `process`")));
  EXPECT_EQ(answer("main", {{"organizationId", org}, {"target", {{"kind", "processes"}}}}),
            shell::Reply(std::unexpected(
                std::string(shell::kJsonRejectionMarker) +
                R"({"code":"window","message":"In diesem Fenster nicht verfügbar (main)."})")));
}

TEST_F(ZuvevuDispatcher, NamesThatAreNoCommandAreLeftToTheChannel) {
  for (const char* name :
       {"zuvevu_status", "zuvevu_sign_in", "zuvevu_cancel_sign_in", "zuvevu_reopen_browser",
        "zuvevu_sign_out", "zuvevu_organizations", "zuvevu_list_files", "zuvevu_download",
        "zuvevu_upload", "zuvevu_cancel_transfer", "zuvevu_stamps", "zuvevu_stamp_image",
        "zuvevu_logo", "zuvevu_open_in_portal"})
    EXPECT_TRUE(is_zuvevu_command_name(name)) << name;
  for (const char* name : {"zuvevu_statu", "Zuvevu_status", "zuvevu_status ", "zuvevu_files"}) {
    EXPECT_FALSE(is_zuvevu_command_name(name)) << name;
    // The empty responder fits because a refused name must come back as false, with nobody waiting
    // for an answer.
    shell::Invocation invocation{.command = name,
                                 .args = json::object(),
                                 .webview = shell::Webview(fake.app().core(), "files"),
                                 .responder = {}};
    EXPECT_FALSE(dispatch_zuvevu_command(invocation)) << name;
  }
}

TEST_F(ZuvevuDispatcher, RoutesTheTransferCommandsWithTheirArgumentsInOrder) {
  struct Case {
    const char* command;
    json args;
    shell::Reply reply;
  };
  // Plain json sorts its keys, so code lands before message, just as in the dispatcher's own error
  // objects.
  auto rejected = [](const char* code, const char* message) {
    return shell::Reply(std::unexpected(std::string(shell::kJsonRejectionMarker) +
                                        json({{"code", code}, {"message", message}}).dump()));
  };
  // Each row fails or ends at a different argument, so swapped arguments would change the reply.
  // "t-1" is a well-formed id with no transfer behind it and yields false, while the blank in "t
  // 1" makes the id itself invalid. In the download row the organisation id is valid, so the check
  // moves on to the file id "y" and stops before the folder.
  const Case cases[] = {
      {"zuvevu_cancel_transfer", {{"transferId", "t-1"}}, shell::Reply("false")},
      {"zuvevu_cancel_transfer",
       {{"transferId", "t 1"}},
       rejected("invalid", "Ungültige Übertragungs-ID.")},
      // The organisation id is read second and checked first.
      {"zuvevu_upload",
       {{"transferId", "t"}, {"organizationId", "x"}, {"sourcePath", "/nowhere"}},
       rejected("invalid", "Ungültige Firmen-ID.")},
      {"zuvevu_download",
       {{"transferId", "t"},
        {"organizationId", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
        {"fileId", "y"},
        {"name", "a"},
        {"destinationDirectory", "/nowhere"}},
       rejected("invalid", "Ungültige Datei-ID.")},
  };
  for (const auto& c : cases) {
    auto slot = std::make_shared<Slot>();
    shell::Invocation invocation{.command = c.command,
                                 .args = c.args,
                                 .webview = shell::Webview(fake.app().core(), "files"),
                                 .responder = shell::Responder([slot](shell::Reply reply) {
                                   std::lock_guard lock(slot->mutex);
                                   slot->reply = std::move(reply);
                                   slot->ready.notify_all();
                                 })};
    ASSERT_TRUE(dispatch_zuvevu_command(invocation)) << c.command;
    std::unique_lock lock(slot->mutex);
    // Asserted here, so the dereference below has a reply to read.
    ASSERT_TRUE(slot->ready.wait_for(lock, std::chrono::seconds(30), [&] {
      return slot->reply.has_value();
    })) << c.command;
    EXPECT_EQ(*slot->reply, c.reply) << c.command;
  }
}

}  // namespace
}  // namespace diver::zuvevu
