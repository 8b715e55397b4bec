/*
 * Exercises the life of a sign-in: reading a grant, restoring the stored account, refreshing its
 * token, and ending the session when the portal refuses it. Most tests store a refresh token in
 * the fixture's vault, script the portal's replies in the order they will be used, and then ask
 * for a token or make an authorized call. The returned value is checked together with the side
 * effects, namely the vault's text, the events sent and the requests counted. Where a test changes
 * the client's session directly, it holds session_mutex.
 */
#include "zuvevu/session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "logging/log.h"
#include "portal_fixture.h"
#include "printers.h"
#include "support/temp_dir.h"
#include "zuvevu/api.h"

namespace diver::zuvevu {
namespace {

using nlohmann::json;
using zuvevu_testing::json_reply;
using zuvevu_testing::kUser;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::RecordedRequest;
using zuvevu_testing::ScriptedReply;
using zuvevu_testing::token_reply;

constexpr const char* kPath = "/api/organizations";
const std::string kToken(kTokenPath);
// The answer once a session has ended. It differs from kSignedOut below, which is given when no
// usable account was found at all.
const ZuvevuError kExpired{ZuvevuErrorCode::SessionExpired,
                           "Deine Sitzung ist abgelaufen. Melde dich erneut an."};
const ZuvevuError kSignedOut{ZuvevuErrorCode::SignedOut, "Du bist nicht angemeldet."};

using Token = std::expected<std::string, ZuvevuError>;
using Json = std::expected<json, ZuvevuError>;

// A call under the authorized-call rule.
Json organizations(PortalClient& client) {
  // The token comes in as a parameter because authorized_call() may run the function twice, the
  // second time with a fresh token.
  return authorized_call<json>(client, [&client](const std::string& token) {
    return get_portal_json(client, kPath, {}, token);
  });
}

// A missing header becomes "(none)", so a comparison fails with readable text instead of throwing.
std::string bearer_of(const RecordedRequest& request) {
  return request.header("Authorization").value_or("(none)");
}

// Hands out a copy made under the lock, so a test can look at the fields without holding
// session_mutex.
Session session_of(PortalClient& client) {
  std::lock_guard lock(client.session_mutex);
  return client.session;
}

// Two refusals are told apart: `incomplete` for a body that is not JSON or has a missing or
// wrongly typed field, `invalid` for well-formed fields whose values cannot be used, such as an
// empty token.
TEST(TokenBody, KeepsOnlyUsableGrants) {
  const std::string incomplete = "Die Antwort des Portals ist unvollständig.";
  const std::string invalid = "Die Antwort des Portals enthält keine gültige Sitzung.";
  // The parameters are JSON values, not strings and numbers, so that a row can pass a wrong type.
  auto body = [](json access, json expires, json user) {
    return json{{"access_token", std::move(access)},
                {"refresh_token", "r"},
                {"expires_in", std::move(expires)},
                {"user", std::move(user)}}
        .dump();
  };
  const json user = {{"id", "u"}, {"email", "a@b.ch"}};
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> error;  // none: read
    std::int64_t lifetime = 0;
    std::optional<std::string> email;
  };
  // Lifetimes are clamped to 30 to 86,400 seconds: 5 becomes 30 and 1,000,000 becomes 86,400, but
  // -1 and 1.5 are refused and not clamped. A token may have 8192 characters, not 8193. An e-mail
  // that is absent, null, empty or 321 characters long is dropped and the grant kept, while a
  // number in its place refuses the grant.
  const Case cases[] = {
      {"plain", body("a", 3600, user), {}, 3600, "a@b.ch"},
      {"short lifetime", body("a", 5, user), {}, 30, "a@b.ch"},
      {"long lifetime", body("a", 1'000'000, user), {}, 86'400, "a@b.ch"},
      {"longest token", body(std::string(8192, 't'), 60, user), {}, 60, "a@b.ch"},
      {"empty e-mail", body("a", 60, {{"id", "u"}, {"email", ""}}), {}, 60, std::nullopt},
      {"no e-mail", body("a", 60, {{"id", "u"}}), {}, 60, std::nullopt},
      {"null e-mail", body("a", 60, {{"id", "u"}, {"email", nullptr}}), {}, 60, std::nullopt},
      {"long e-mail",
       body("a", 60, {{"id", "u"}, {"email", std::string(321, 'e')}}),
       {},
       60,
       std::nullopt},
      {"token with a space", body("a b", 60, user), invalid},
      {"token too long", body(std::string(8193, 't'), 60, user), invalid},
      {"empty token", body("", 60, user), invalid},
      {"token with a non-ASCII letter", body("\xc3\xa4", 60, user), invalid},
      {"empty user id", body("a", 60, {{"id", ""}}), invalid},
      {"negative lifetime", body("a", -1, user), incomplete},
      {"fractional lifetime", body("a", 1.5, user), incomplete},
      {"numeric e-mail", body("a", 60, {{"id", "u"}, {"email", 5}}), incomplete},
      {"user without id", body("a", 60, {{"email", "a@b.ch"}}), incomplete},
      {"numeric token", body(5, 60, user), incomplete},
      {"not json", "access_token=a", incomplete},
      {"trailing text", body("a", 60, user) + " x", incomplete},
  };
  for (const auto& c : cases) {
    auto grant = read_token_body(c.body);
    if (c.error) {
      EXPECT_EQ(grant.error(), protocol_error(*c.error)) << c.what;
      continue;
    }
    // An assertion, because the lines after it read through the grant.
    ASSERT_TRUE(grant) << c.what << ": " << grant.error().text;
    EXPECT_EQ(grant->lifetime.count(), c.lifetime) << c.what;
    EXPECT_EQ(grant->email, c.email) << c.what;
  }
}

TEST(StoredSession, IsCompactJsonAndReadsBackOnlyAcceptableEntries) {
  // Compared as exact text: no spaces, a fixed order of keys, and a missing e-mail written as null
  // instead of left out.
  EXPECT_EQ(serialize_stored_session({"r", "u", std::nullopt, 1}),
            R"({"v":1,"refresh_token":"r","user_id":"u","email":null})");
  EXPECT_EQ(parse_stored_session(serialize_stored_session({"r", "u", "a@b.ch", 1})),
            (Account{"r", "u", "a@b.ch", 1}));
  // Reading is more lenient than writing: another order of keys, an unknown key and a missing
  // e-mail are all accepted.
  EXPECT_EQ(parse_stored_session(R"({"user_id":"u","x":[1],"refresh_token":"r","v":1})"),
            (Account{"r", "u", std::nullopt, 1}));
  // The version must be the number 1, so 2, a missing `v` and the string "1" are refused. So are
  // an empty or numeric refresh token, an empty user id, and text that is not a JSON object.
  const char* refused[] = {
      R"({"v":2,"refresh_token":"r","user_id":"u"})",
      R"({"v":1,"refresh_token":"","user_id":"u"})",
      R"({"v":1,"refresh_token":"r","user_id":""})",
      R"({"refresh_token":"r","user_id":"u"})",
      R"({"v":"1","refresh_token":"r","user_id":"u"})",
      R"({"v":1,"refresh_token":5,"user_id":"u"})",
      "not json",
      "[]",
  };
  for (const char* text : refused) EXPECT_EQ(parse_stored_session(text), std::nullopt) << text;
}

TEST(SessionRestore, DeletesAnUnreadableEntrySilentlyAndReadsOnlyOnce) {
  // A version that is not accepted, an empty token and text that is not JSON: all three must be
  // handled alike.
  const char* broken[] = {R"({"v":2,"refresh_token":"r","user_id":"u"})",
                          R"({"v":1,"refresh_token":"","user_id":"u"})", "{garbage"};
  for (const char* text : broken) {
    PortalFixture fixture;
    fixture.vault->set_text(text);
    auto client = fixture.client();
    EXPECT_EQ(get_access_token(*client, std::nullopt), Token(std::unexpected(kSignedOut))) << text;
    EXPECT_EQ(fixture.vault->text(), std::nullopt) << text;
    // The first call deletes the entry, so the next start does not meet it again.
    EXPECT_EQ(fixture.vault->removes(), 1) << text;
    // Answered from memory: the read count checked next stays at 1 although two tokens were asked
    // for.
    EXPECT_EQ(get_access_token(*client, std::nullopt), Token(std::unexpected(kSignedOut))) << text;
    EXPECT_EQ(fixture.vault->reads(), 1) << text;
    // The user is not told: no event, no notice, and no request to the portal, since there is no
    // token to send.
    EXPECT_TRUE(fixture.session_events().empty()) << text;
    EXPECT_EQ(session_of(*client).notice, std::nullopt) << text;
    EXPECT_TRUE(fixture.portal.requests().empty()) << text;
  }
}

TEST(SessionRefresh, RestoresThenRefreshesOnceAndStoresTheNewRefreshToken) {
  PortalFixture fixture;
  fixture.store_account("r1");
  // The last argument leaves the e-mail out of the grant, which the check of the stored text
  // relies on.
  fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser), 3600, nullptr));
  auto client = fixture.client();
  EXPECT_EQ(get_access_token(*client, std::nullopt), Token("a1"));
  // The second call is served by the token in memory, so a single request is expected below.
  EXPECT_EQ(get_access_token(*client, std::nullopt), Token("a1"));

  const auto requests = fixture.portal.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The refresh token goes in the body; this request carries no bearer.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(json::parse(requests[0].body), json({{"grant_type", "refresh_token"},
                                                 {"client_id", "zuvevu-suite-desktop"},
                                                 {"refresh_token", "r1"}}));
  // The grant has no e-mail: the stored one stays.
  EXPECT_EQ(fixture.vault->text(),
            R"({"v":1,"refresh_token":"r2","user_id":"user-7","email":"a@b.ch"})");
  const auto events = fixture.session_events();
  ASSERT_EQ(events.size(), 1u);
  // Compared as dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(events[0].dump(),
            R"({"state":"signed_in","user":{"id":"user-7","email":"a@b.ch"},"portal":")" +
                client->portal_label + R"(","persisted":true,"notice":null})");
}

TEST(SessionRefresh, ReusesATokenUntilItsLastMinute) {
  struct Case {
    std::int64_t expires_in;
    std::chrono::seconds later;
    bool refreshes;
  };
  // A token is reused while more than 60 s remain: 3600 - 3539 leaves 61 and keeps a1. The million
  // is clamped to 86,400 first, so 86,339 s later 61 s remain, and one second more brings the
  // refresh.
  const Case cases[] = {
      {5, std::chrono::seconds(0), true},  // clamped to 30 s, within the 60 s margin
      {3600, std::chrono::seconds(3539), false},
      {3600, std::chrono::seconds(3540), true},  // exactly 60 s left is not enough
      {1'000'000, std::chrono::seconds(86'339), false},
      {1'000'000, std::chrono::seconds(86'340), true},
  };
  for (const auto& c : cases) {
    PortalFixture fixture;
    fixture.store_account("r1");
    fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser), c.expires_in));
    // Queued in every case but used only when the token is refreshed; otherwise a1 comes back and
    // this reply stays unused.
    fixture.portal.script(kToken, token_reply("a2", "r3", std::string(kUser), c.expires_in));
    auto client = fixture.client();
    ASSERT_EQ(get_access_token(*client, std::nullopt), Token("a1"));
    // Moves the fixture's clock, so hours pass without waiting.
    fixture.advance(c.later);
    EXPECT_EQ(get_access_token(*client, std::nullopt), Token(c.refreshes ? "a2" : "a1"))
        << c.expires_in << " after " << c.later.count();
  }
}

TEST(SessionRefresh, EndsTheSessionWhenThePortalRefusesTheRefreshToken) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    ZuvevuError error;
  };
  // A 400 ends the session with `invalid_grant`, a 401 even without an error code, and
  // `mfa_required` on 401 and 403 alike. The portal's own text is passed on for `session_expired`.
  // The last row is a successful grant, refused because its user is not the stored user-7.
  const Case cases[] = {
      {"400 invalid_grant", json_reply(400, {{"error", "invalid_grant"}}), kExpired},
      {"401 invalid_grant", json_reply(401, {{"error", "invalid_grant"}}), kExpired},
      {"plain 401", json_reply(401, json::object()), kExpired},
      {"session expired",
       json_reply(401, {{"code", "session_expired"}, {"error", "Sitzung beendet"}}),
       {ZuvevuErrorCode::SessionExpired, "Sitzung beendet"}},
      {"mfa on 401",
       json_reply(401, {{"code", "mfa_required"}}),
       {ZuvevuErrorCode::MfaRequired,
        "Das Portal verlangt deinen Bestätigungscode. Melde dich erneut an."}},
      {"mfa on 403",
       json_reply(403, {{"code", "mfa_required"}}),
       {ZuvevuErrorCode::MfaRequired,
        "Das Portal verlangt deinen Bestätigungscode. Melde dich erneut an."}},
      {"another user", token_reply("a1", "r2", "someone-else"), kExpired},
  };
  for (const auto& c : cases) {
    PortalFixture fixture;
    fixture.store_account("r1");
    fixture.portal.script(kToken, c.reply);
    auto client = fixture.client();
    // The first call returns the specific reason. The call after it gets the general kExpired,
    // also in the mfa rows.
    EXPECT_EQ(get_access_token(*client, std::nullopt), Token(std::unexpected(c.error))) << c.what;
    EXPECT_EQ(fixture.vault->text(), std::nullopt) << c.what;
    // The dead refresh token is not tried again.
    EXPECT_EQ(get_access_token(*client, std::nullopt), Token(std::unexpected(kExpired))) << c.what;
    // Still one request and, below, one event after two calls: the second is answered from memory
    // and does not announce the end again.
    EXPECT_EQ(fixture.portal.requests().size(), 1u) << c.what;
    const auto events = fixture.session_events();
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0]["state"], "expired") << c.what;
    EXPECT_EQ(events[0]["user"], nullptr) << c.what;
    EXPECT_EQ(events[0]["persisted"], false) << c.what;
  }
}

TEST(SessionRefresh, KeepsTheSessionWhenTheRefreshFailsOtherwise) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    ZuvevuErrorCode code;
  };
  // None of these replies says that the refresh token itself is bad, so the account must survive
  // them. A 400 belongs here unless its error is `invalid_grant`.
  const Case cases[] = {
      {"400 other error", json_reply(400, {{"error", "invalid_request"}}),
       ZuvevuErrorCode::Rejected},
      {"404", json_reply(404, json::object()), ZuvevuErrorCode::UnsupportedPortal},
      {"503", json_reply(503, json::object()), ZuvevuErrorCode::Unavailable},
      {"incomplete", json_reply(200, {{"access_token", "a"}}), ZuvevuErrorCode::Protocol},
      {"redirect", json_reply(302, json::object()), ZuvevuErrorCode::Protocol},
  };
  for (const auto& c : cases) {
    PortalFixture fixture;
    fixture.store_account("r1");
    fixture.portal.script(kToken, c.reply);
    // Waits behind the failing reply and answers the second call.
    fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
    auto client = fixture.client();
    auto failed = get_access_token(*client, std::nullopt);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().code, c.code) << c.what;
    // The account is still there and no event was sent, so the page goes on showing the user as
    // signed in.
    EXPECT_TRUE(session_of(*client).account) << c.what;
    EXPECT_TRUE(fixture.session_events().empty()) << c.what;
    EXPECT_EQ(get_access_token(*client, std::nullopt), Token("a1"))
        << c.what << ": the next call tries again";
  }
}

TEST(AuthorizedCall, RefreshesOnceAfterAPlain401AndEndsTheSessionOnASecond) {
  PortalFixture fixture;
  fixture.store_account("r1");
  // The first call uses a1, is refused, refreshes to a2 and succeeds on its second attempt.
  fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
  fixture.portal.script(kToken, token_reply("a2", "r3", std::string(kUser)));
  fixture.portal.script(kPath, json_reply(401, json::object()));
  fixture.portal.script(kPath, json_reply(200, {{"memberships", json::array()}}));
  auto client = fixture.client();
  EXPECT_EQ(organizations(*client), Json(json({{"memberships", json::array()}})));
  auto calls = fixture.portal.requests_to(kPath);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(bearer_of(calls[0]), "Bearer a1");
  EXPECT_EQ(bearer_of(calls[1]), "Bearer a2");

  // The second call starts with a2, still valid by the clock, is refused, refreshes to a3 and is
  // refused again. That makes three token requests and four calls to the path, the seven requests
  // counted at the end.
  fixture.portal.script(kToken, token_reply("a3", "r4", std::string(kUser)));
  fixture.portal.script(kPath, json_reply(401, json::object()));
  fixture.portal.script(kPath, json_reply(401, json::object()));
  EXPECT_EQ(organizations(*client), Json(std::unexpected(kExpired)));
  EXPECT_EQ(fixture.portal.requests_to(kToken).size(), 3u) << "one refresh for the double 401";
  EXPECT_EQ(fixture.portal.requests_to(kPath).size(), 4u);
  EXPECT_FALSE(session_of(*client).account);
  // The flag outlives the account: it is what lets the next call answer kExpired instead of
  // kSignedOut.
  EXPECT_TRUE(session_of(*client).expired);
  EXPECT_EQ(fixture.vault->text(), std::nullopt);
  EXPECT_EQ(fixture.session_events().back()["state"], "expired");
  EXPECT_EQ(organizations(*client), Json(std::unexpected(kExpired)));
  EXPECT_EQ(fixture.portal.requests().size(), 7u) << "nothing sent once the session ended";
}

TEST(AuthorizedCall, ThePortalsSessionExpiryEndsTheSessionWithItsText) {
  PortalFixture fixture;
  fixture.store_account("r1");
  fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
  // Unlike a plain 401, this one names a code that ends the session at once, and its text becomes
  // both the error and the notice.
  fixture.portal.script(kPath,
                        json_reply(401, {{"code", "session_idle"}, {"error", "Zu lange inaktiv"}}));
  auto client = fixture.client();
  const ZuvevuError idle{ZuvevuErrorCode::SessionExpired, "Zu lange inaktiv"};
  EXPECT_EQ(organizations(*client), Json(std::unexpected(idle)));
  EXPECT_EQ(fixture.portal.requests_to(kToken).size(), 1u) << "no refresh for an expired session";
  const auto last = fixture.session_events().back();
  EXPECT_EQ(last["state"], "expired");
  EXPECT_EQ(last["notice"], "Zu lange inaktiv");
  EXPECT_EQ(fixture.vault->text(), std::nullopt);
}

TEST(AuthorizedCall, TwoCallsRejectedWithTheSameTokenRefreshOnce) {
  PortalFixture fixture;
  fixture.store_account("r1");
  fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
  fixture.portal.script(kToken, token_reply("a2", "r3", std::string(kUser)));
  // A spare grant: if both calls refreshed, the second would receive a3 and the checks would show
  // it, instead of failing for want of a reply.
  fixture.portal.script(kToken, token_reply("a3", "r4", std::string(kUser)));
  auto client = fixture.client();
  // Fetched before the threads start, so both begin with the same a1.
  ASSERT_EQ(get_access_token(*client, std::nullopt), Token("a1"));

  // Both calls are turned away with a1 only once both have arrived, so both retry.
  std::mutex mutex;
  std::condition_variable arrived;
  int rejected_arrivals = 0;
  fixture.portal.handle(kPath, [&](const RecordedRequest& request) {
    // A call with another token succeeds and gets its bearer back, which shows the token each
    // retry used.
    if (bearer_of(request) != "Bearer a1") return json_reply(200, {{"ok", bearer_of(request)}});
    std::unique_lock lock(mutex);
    ++rejected_arrivals;
    arrived.notify_all();
    // Waiting releases the mutex, so the other request can enter and be counted. The time limit
    // keeps the test from hanging if the second never comes.
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return rejected_arrivals >= 2; });
    return json_reply(401, json::object());
  });
  Json first, second;
  std::thread one([&] { first = organizations(*client); });
  std::thread two([&] { second = organizations(*client); });
  one.join();
  two.join();
  EXPECT_EQ(first, Json(json({{"ok", "Bearer a2"}})));
  EXPECT_EQ(second, Json(json({{"ok", "Bearer a2"}})));
  // Read without the mutex, since both threads have been joined.
  EXPECT_EQ(rejected_arrivals, 2);
  // One request fetched a1 and one a2. The later of the two retries must find a2 already in place
  // and use it.
  EXPECT_EQ(fixture.portal.requests_to(kToken).size(), 2u);
}

TEST(SessionVault, AnUnavailableStoreLeavesTheSessionInMemoryWithANotice) {
  PortalFixture fixture;
  fixture.vault->fail_reads("kein Schlüsselbund");
  fixture.vault->fail_writes("kein Schlüsselbund");
  auto client = fixture.client();
  // A store that cannot be read counts as signed out; the reason goes into the notice and not into
  // the error.
  EXPECT_EQ(get_access_token(*client, std::nullopt), Token(std::unexpected(kSignedOut)));
  const std::string notice =
      "Der Schlüsselbund ist nicht verfügbar (kein Schlüsselbund). Die Anmeldung gilt nur, bis die "
      "App "
      "beendet wird.";
  EXPECT_EQ(session_of(*client).notice, notice);

  // As a sign-in leaves it: the account lives in memory only.
  {
    std::lock_guard lock(client->session_mutex);
    // The write fails here, but the account stays in the session, so the snapshot says signed_in
    // with persisted false and keeps the notice.
    persist_session(*client, client->session, {"r1", std::string(kUser), std::nullopt, 1});
    const auto snapshot = snapshot_session(*client, client->session);
    EXPECT_EQ(snapshot.state, "signed_in");
    EXPECT_FALSE(snapshot.persisted);
    EXPECT_EQ(snapshot.notice, notice);
  }
  EXPECT_EQ(fixture.vault->text(), std::nullopt);
  EXPECT_EQ(fixture.vault->removes(), 1) << "a failed write removes what may be left";

  fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
  // The refresh works from the account in memory. Storing r2 fails again, so `persisted` stays
  // false.
  EXPECT_EQ(get_access_token(*client, std::nullopt), Token("a1"));
  EXPECT_FALSE(session_of(*client).persisted);
}

TEST(SessionVault, AnEntryThatCannotBeDeletedIsTheNotice) {
  PortalFixture fixture;
  fixture.store_account("r1");
  // The vault keeps its text when the removal fails, so the user has to be told that an entry is
  // left behind.
  fixture.vault->fail_removes("gesperrt");
  fixture.portal.script(kToken, json_reply(400, {{"error", "invalid_grant"}}));
  auto client = fixture.client();
  // The caller still gets the expiry as its error; the failed deletion shows only in the event's
  // notice.
  EXPECT_EQ(get_access_token(*client, std::nullopt), Token(std::unexpected(kExpired)));
  EXPECT_EQ(fixture.session_events().back()["notice"],
            "Der gespeicherte Eintrag im Schlüsselbund konnte nicht gelöscht werden (gesperrt).");
}

TEST(SessionVault, ABackgroundTaskThatCannotRunIsReportedAsSuch) {
  PortalFixture fixture;
  fixture.store_account("r1");
  auto client = fixture.client();
  // Refuses the work without running it, so the vault is not read and the stored r1 stays unseen:
  // the call answers signed out although an entry exists.
  client->spawn_blocking = [](std::function<void()>) { return false; };
  EXPECT_EQ(get_access_token(*client, std::nullopt), Token(std::unexpected(kSignedOut)));
  ASSERT_TRUE(session_of(*client).notice);
  EXPECT_NE(session_of(*client).notice->find("(Hintergrundaufgabe fehlgeschlagen: "),
            std::string::npos);
}

// Each token contains the word SECRET, so one search covers all of them. The log file and the four
// collected errors are searched after failures on different paths.
TEST(SessionSecrets, NoTokenReachesTheLogOrAnErrorText) {
  testing::TempDir logs;
  log::FileLoggerOptions options;
  options.folder = logs.path();
  ASSERT_TRUE(log::install_file_logger(std::move(options)));
  std::vector<ZuvevuError> errors;
  {
    // The fixture lives in a block of its own, so it is gone before the logger is uninstalled and
    // the file is read.
    PortalFixture fixture;
    fixture.store_account("SECRET-refresh-1");
    // A refresh whose answer breaks off.
    ScriptedReply cut_grant =
        token_reply("SECRET-access-0", "SECRET-refresh-0", std::string(kUser));
    // Breaks the answer off partway, so the failure happens while a grant is being received.
    cut_grant.cut_after = 20;
    fixture.portal.script(kToken, cut_grant);
    if (auto failed = get_access_token(*fixture.client(), std::nullopt); !failed)
      errors.push_back(failed.error());
    fixture.portal.script(kToken,
                          token_reply("SECRET-access-1", "SECRET-refresh-2", std::string(kUser)));
    // With the second 401 below, this makes the call fail after two tokens have been in use.
    fixture.portal.script(kPath, json_reply(401, json::object()));
    fixture.portal.script(kToken,
                          token_reply("SECRET-access-2", "SECRET-refresh-3", std::string(kUser)));
    fixture.portal.script(kPath, json_reply(401, json::object()));
    auto client = fixture.client();
    if (auto failed = organizations(*client); !failed) errors.push_back(failed.error());
    // A transfer that breaks while the bearer is on the wire.
    fixture.store_account("SECRET-refresh-4");
    // Storing the refreshed token fails as well, so that error path is covered together with the
    // broken transfer.
    fixture.vault->fail_writes("store refused");
    {
      std::lock_guard lock(client->session_mutex);
      // A fresh session makes the next call read the vault again; a session that has already been
      // restored does not.
      client->session = Session{};
    }
    fixture.portal.script(kToken,
                          token_reply("SECRET-access-5", "SECRET-refresh-5", std::string(kUser)));
    ScriptedReply cut = json_reply(200, {{"x", std::string(5000, 'x')}});
    cut.cut_after = 100;
    fixture.portal.script(kPath, cut);
    if (auto failed = organizations(*client); !failed) errors.push_back(failed.error());
    // An entry of a refused version that holds a token: its text must not appear in the error
    // either.
    fixture.vault->set_text(R"({"v":2,"refresh_token":"SECRET-refresh-6","user_id":"u"})");
    {
      std::lock_guard lock(client->session_mutex);
      client->session = Session{};
    }
    if (auto failed = get_access_token(*client, std::nullopt); !failed)
      errors.push_back(failed.error());
  }
  log::uninstall_logger();
  const std::string text = testing::read_file(logs / "desktop.log");
  // These two lines must be present, since an empty log would pass the search for SECRET without
  // proving anything.
  EXPECT_NE(text.find("portal request POST /api/auth/desktop/token failed"), std::string::npos)
      << text;
  EXPECT_NE(text.find("portal request GET /api/organizations failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  // One error each from the cut grant, the double 401, the cut transfer and the refused entry. If
  // a step succeeded by mistake, the count would be short.
  ASSERT_EQ(errors.size(), 4u);
  for (const auto& error : errors)
    EXPECT_EQ(error.message.find("SECRET"), std::string::npos) << error.message;
}

}  // namespace
}  // namespace diver::zuvevu
