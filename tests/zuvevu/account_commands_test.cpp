// The account commands as the page calls them: through the plugin's dispatcher and its real
// routes, on a fake app whose portal account talks to the fake portal. Only the files window
// reaches them; the organisations come back as the page reads them; status, sign-in with a
// simulated browser, cancel, reopen and sign-out answer with their values and error objects.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "portal_fixture.h"
#include "printers.h"
#include "raw_http.h"
#include "zuvevu/api.h"
#include "zuvevu/mod.h"

namespace diver::zuvevu {
namespace {

using nlohmann::json;
using zuvevu_testing::json_reply;
using zuvevu_testing::kUser;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::raw_exchange;
using zuvevu_testing::RecordedRequest;
using zuvevu_testing::ScriptedReply;
using zuvevu_testing::token_reply;

constexpr const char* kOrganizations = "/api/organizations";
constexpr const char* kAuthorize = "/desktop/authorize";
constexpr const char* kRevoke = "/api/auth/desktop/revoke";
const std::string kToken(kTokenPath);
constexpr const char* kId = "123e4567-e89b-12d3-a456-426614174000";

// The guard test runs through this list, so a newly routed command is covered there only once it
// is added here.
constexpr const char* kRouted[] = {"zuvevu_status",         "zuvevu_sign_in",
                                   "zuvevu_cancel_sign_in", "zuvevu_reopen_browser",
                                   "zuvevu_sign_out",       "zuvevu_organizations"};

std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 1;
  // For the last parameter find() returns npos; the count is then huge and substr stops at the end
  // of the text.
  std::string raw = url.substr(begin, url.find('&', begin) - begin);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // An escape needs two more characters: in "%41" the check is 2 < 3 and passes, while a cut-off
    // "%4" is copied as it stands. The step of 2 plus the loop's own increment skips the whole
    // escape.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// The reply of `command` called from the page in `label` of the fixture's app.
shell::Reply call(PortalFixture& fixture, const std::string& label, const std::string& command) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<shell::Reply> reply;
  };
  // The responder shares ownership of the slot, so a reply that arrives after the wait below has
  // given up still finds a live mutex to lock.
  auto slot = std::make_shared<Slot>();
  shell::Invocation invocation{
      .command = command,
      .args = json::object(),
      .webview = shell::Webview(fixture.app.app().core(), label),
      .responder = shell::Responder([slot](shell::Reply reply) {
        std::lock_guard lock(slot->mutex);
        slot->reply = std::move(reply);
        slot->ready.notify_all();
      }),
  };
  // The texts in parentheses separate a command that was not routed and a reply that never came
  // from errors the commands themselves give.
  if (!dispatch_zuvevu_command(invocation)) return std::unexpected(std::string("(not handled)"));
  std::unique_lock lock(slot->mutex);
  // The predicate is checked before sleeping, so a reply given during the dispatch itself is not
  // missed.
  if (!slot->ready.wait_for(lock, std::chrono::seconds(60),
                            [&] { return slot->reply.has_value(); }))
    return std::unexpected(std::string("(no reply)"));
  return *slot->reply;
}

// The error object a rejected reply carries, or what the reply was instead.
std::string rejection(const shell::Reply& reply) {
  if (reply) return "resolved " + *reply;
  auto object = shell::rejected_json(reply.error());
  return object ? std::string(*object) : "text " + reply.error();
}

// Plays the browser for the sign-in: open_browser records each address and, while follow is set, a
// thread of its own fetches the address, reads the redirect and delivers the code to the waiting
// sign-in. With follow off no code arrives and the attempt stays open.
class AccountCommands : public ::testing::Test {
 protected:
  AccountCommands()
      : fixture([this](PortalSetup& setup) {
          setup.open_browser = [this](const std::string& url) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            // Following the redirect ends with a request to the address the sign-in itself gave,
            // so it runs on another thread and lets open_browser return at once.
            if (follow) tabs_.emplace_back([this, url] { follow_redirect(url); });
            return {};
          };
        }) {
    // The portal's sign-in page answers the probe and sends the browser back with a code.
    fixture.portal.handle(kAuthorize, [](const RecordedRequest& request) {
      if (request.method == "HEAD") return ScriptedReply{};
      ScriptedReply reply;
      reply.status = 302;
      // The state goes back as it was received, next to a fixed code, to the address named in
      // redirect_uri.
      reply.headers = {{"Location", query_value(request.target, "redirect_uri") +
                                        "?code=authorization-code-7&state=" +
                                        query_value(request.target, "state")}};
      return reply;
    });
  }
  ~AccountCommands() override {
    // The threads use the portal and this object, so they must end before any member goes;
    // destroying a thread that is still joinable would also end the program.
    for (auto& tab : tabs_) tab.join();
  }

  shell::Reply call(const std::string& label, const std::string& command) {
    return zuvevu::call(fixture, label, command);
  }

  std::size_t opened_count() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }

  bool wait_for_opened() {
    // 3000 rounds of 10 ms make about 30 seconds before the wait gives up.
    for (int i = 0; i < 3000; ++i) {
      if (opened_count() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Atomic because the callback that reads it may run on a thread other than the test's.
  std::atomic<bool> follow{true};
  PortalFixture fixture;

 private:
  void follow_redirect(const std::string& url) {
    const auto port = fixture.portal.port();
    const std::string target = url.substr(url.find('/', std::string("http://").size()));
    auto answer =
        raw_exchange(port,
                     "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nConnection: close\r\n\r\n",
                     nullptr, /*head_only=*/true);
    if (!answer) return;
    const auto at = answer->find("\r\nLocation: ");
    if (at == std::string::npos) return;
    // 12 is the length of the searched text, line break and blank included, so the value starts
    // right behind it and runs to the next line break.
    const std::string location = answer->substr(at + 12, answer->find("\r\n", at + 12) - at - 12);
    const auto colon = location.find(':', 7);
    const auto slash = location.find('/', colon);
    const auto back = static_cast<std::uint16_t>(std::stoi(location.substr(colon + 1)));
    raw_exchange(back, "GET " + location.substr(slash) +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(back) + "\r\n\r\n");
  }

  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread> tabs_;
};

// Leaving out the role omits the key, while passing nullptr writes an explicit JSON null; the two
// are different answers of the portal.
json member(const std::string& id, const std::string& name,
            std::optional<json> role = std::nullopt) {
  json element = {{"organization", {{"id", id}, {"name", name}}}};
  if (role) element["role"] = std::move(*role);
  return element;
}

TEST_F(AccountCommands, OnlyTheFilesWindowReachesThem) {
  // A stored account makes the later checks count: a command that got past the guard would have an
  // entry to read and a session to report.
  fixture.store_account("r1");
  // Besides real window labels the list holds near misses of "files" in case, trailing blank and
  // suffix, and the empty label, so only an exact match may pass.
  for (const char* label : {"main", "ball", "ball-menu", "Files", "files ", "files-2", ""}) {
    for (const char* command : kRouted) {
      SCOPED_TRACE(std::string(label) + " " + command);
      const json refused = {
          {"code", "window"},
          {"message", std::string("In diesem Fenster nicht verfügbar (") + label + ")."}};
      EXPECT_EQ(rejection(call(label, command)), refused.dump());
    }
  }
  // Nothing ran behind the guard: no request, no browser, the stored entry never read.
  EXPECT_TRUE(fixture.portal.requests().empty());
  EXPECT_EQ(opened_count(), 0u);
  EXPECT_EQ(fixture.vault->reads(), 0);
  fixture.app.fake().pump();
  EXPECT_TRUE(fixture.session_events().empty());

  // The same account answers from the right window, which shows that the refusals came from the
  // label and not from a broken setup.
  const shell::Reply status = call("files", "zuvevu_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(json::parse(*status)["state"], "signed_in");
}

// Of five memberships three come back. The guest and the one whose id is "42" are dropped, the
// rest keep their order. The id ending in B is lowered to b, the tab leaves the name, a null role
// becomes "member", and overlong texts are cut: the name from 130 to 120 characters, the role from
// 40 to 32.
TEST_F(AccountCommands, OrganisationsComeInThePortalsOrderWithCleanTexts) {
  fixture.store_account("r1");
  fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
  const std::string other = "00000000-0000-0000-0000-00000000000B";
  fixture.portal.script(
      kOrganizations,
      json_reply(200, {{"memberships",
                        {member(other, "Zweite\tAG", "admin"), member(kId, "Gast", "guest"),
                         member("42", "kurz"), member(kId, "Acme", nullptr),
                         member(kId, std::string(130, 'n'), std::string(40, 'r'))}}}));
  const shell::Reply answer = call("files", "zuvevu_organizations");
  ASSERT_TRUE(answer) << answer.error();
  // The comparison is on the text, so the order of the keys counts as well as their values.
  EXPECT_EQ(*answer,
            nlohmann::ordered_json::array(
                {{{"id", "00000000-0000-0000-0000-00000000000b"},
                  {"name", "ZweiteAG"},
                  {"role", "admin"}},
                 {{"id", kId}, {"name", "Acme"}, {"role", "member"}},
                 {{"id", kId}, {"name", std::string(120, 'n')}, {"role", std::string(32, 'r')}}})
                .dump());
  const auto asked = fixture.portal.requests_to(kOrganizations);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].header("Authorization"), std::optional<std::string>("Bearer a1"));

  // No memberships is a valid answer and resolves to an empty array, unlike the malformed ones in
  // the next test.
  fixture.portal.script(kOrganizations, json_reply(200, {{"memberships", json::array()}}));
  EXPECT_EQ(call("files", "zuvevu_organizations"), shell::Reply("[]"));
}

TEST_F(AccountCommands, OrganisationsFailWithTheSessionsAndThePortalsErrors) {
  struct Case {
    const char* what;
    bool signed_in;
    std::vector<ScriptedReply> answers;
    std::string error;
  };
  const std::string expired =
      R"({"code":"session_expired","message":"Deine Sitzung ist abgelaufen. Melde dich erneut an."})";
  const std::string format =
      R"({"code":"protocol","message":"Die Antwort des Portals hat nicht das erwartete Format (memberships)."})";
  const Case cases[] = {
      {"signed out", false, {}, R"({"code":"signed_out","message":"Du bist nicht angemeldet."})"},
      {"two plain 401",
       true,
       {json_reply(401, json::object()), json_reply(401, json::object())},
       expired},
      {"memberships an object", true, {json_reply(200, {{"memberships", json::object()}})}, format},
      {"memberships null", true, {json_reply(200, {{"memberships", nullptr}})}, format},
      {"an array", true, {json_reply(200, json::array({member(kId, "A")}))}, format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fixture of its own keeps the session and leftover replies of one case out of the next. The
    // free call() is used because the member version is bound to the shared fixture.
    PortalFixture portal;
    if (c.signed_in) {
      portal.store_account("r1");
      portal.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
      // The second token reply is there for the case with two 401 answers, where a renewed token
      // is refused as well and the session counts as expired.
      portal.portal.script(kToken, token_reply("a2", "r3", std::string(kUser)));
    }
    for (const auto& answer : c.answers) portal.portal.script(kOrganizations, answer);
    EXPECT_EQ(rejection(zuvevu::call(portal, "files", "zuvevu_organizations")), c.error);
  }
}

// The steps build on each other: the sign-in supplies the token the organisations are asked with
// and the refresh token that the sign-out has to revoke, so their order cannot be changed.
TEST_F(AccountCommands, SignInStatusCancelReopenAndSignOutAnswerThePage) {
  // Nothing runs yet: no attempt to cancel or reopen.
  EXPECT_EQ(call("files", "zuvevu_cancel_sign_in"), shell::Reply("false"));
  EXPECT_EQ(rejection(call("files", "zuvevu_reopen_browser")),
            R"({"code":"invalid","message":"Es läuft keine Anmeldung."})");
  const json signed_out = json::parse(call("files", "zuvevu_status").value_or("{}"));
  EXPECT_EQ(signed_out["state"], "signed_out");
  EXPECT_EQ(signed_out["user"], nullptr);

  // A sign-in through the simulated browser, then the organisations with its token.
  fixture.portal.script(kToken, token_reply("access-1", "refresh-1", "user-9", 3600, "u@b.ch"));
  const shell::Reply signed_in = call("files", "zuvevu_sign_in");
  ASSERT_TRUE(signed_in) << signed_in.error();
  const json snapshot = json::parse(*signed_in);
  EXPECT_EQ(snapshot["state"], "signed_in");
  EXPECT_EQ(snapshot["user"], (json{{"id", "user-9"}, {"email", "u@b.ch"}}));
  EXPECT_EQ(snapshot["persisted"], true);
  // Status must give the very snapshot that the sign-in answered with, so the page can use either.
  EXPECT_EQ(json::parse(call("files", "zuvevu_status").value_or("{}")), snapshot);
  fixture.portal.script(kOrganizations,
                        json_reply(200, {{"memberships", {member(kId, "Acme", "owner")}}}));
  EXPECT_EQ(call("files", "zuvevu_organizations"),
            shell::Reply(R"([{"id":")" + std::string(kId) + R"(","name":"Acme","role":"owner"}])"));
  EXPECT_EQ(fixture.portal.requests_to(kOrganizations).at(0).header("Authorization"),
            std::optional<std::string>("Bearer access-1"));

  // Sign-out: the stored entry goes, the refresh token is revoked.
  fixture.portal.script(kRevoke, json_reply(200, json::object()));
  const shell::Reply out = call("files", "zuvevu_sign_out");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(json::parse(*out)["state"], "signed_out");
  EXPECT_FALSE(fixture.vault->text());
  const auto revoked = fixture.portal.requests_to(kRevoke);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(json::parse(revoked[0].body)["refresh_token"], "refresh-1");
  EXPECT_EQ(rejection(call("files", "zuvevu_organizations")),
            R"({"code":"signed_out","message":"Du bist nicht angemeldet."})");
}

// With follow off no code ever arrives, so the attempt stays open until it is cancelled. The
// closing check confirms that no token was asked for.
TEST_F(AccountCommands, ASignInWaitingForTheBrowserIsCancelledAndReopenedFromThePage) {
  follow = false;
  // call() blocks until the reply is there, so the open sign-in needs its own thread while the
  // test sends the other commands.
  auto attempt = std::async(std::launch::async, [this] { return call("files", "zuvevu_sign_in"); });
  ASSERT_TRUE(wait_for_opened());
  // The address is built before the browser opens, so it can be opened again.
  EXPECT_EQ(call("files", "zuvevu_reopen_browser"), shell::Reply("null"));
  EXPECT_EQ(opened_count(), 2u);
  EXPECT_EQ(json::parse(call("files", "zuvevu_status").value_or("{}"))["state"], "signing_in");
  // A second sign-in is turned away and leaves the first one running, as the cancel below still
  // finds an attempt and answers true.
  EXPECT_EQ(rejection(call("files", "zuvevu_sign_in")),
            R"({"code":"busy","message":"Es läuft bereits eine Anmeldung."})");
  EXPECT_EQ(call("files", "zuvevu_cancel_sign_in"), shell::Reply("true"));
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(rejection(attempt.get()), R"({"code":"cancelled","message":"Abgebrochen."})");
  EXPECT_EQ(call("files", "zuvevu_cancel_sign_in"), shell::Reply("false"));
  EXPECT_TRUE(fixture.portal.requests_to(kToken).empty());
}

}  // namespace
}  // namespace diver::zuvevu
