/*
 * Exercises the desktop sign-in from the authorize address to the stored session, with a scripted
 * portal and a simulated browser on the loopback interface. An attempt runs on its own thread: it
 * probes the portal, opens the address through the browser hook, waits on a loopback listener for
 * the redirect, exchanges the code for tokens and writes the account to the vault. The browser's
 * mode decides how far this goes by itself; with Stay the attempt hangs in the wait, so a test can
 * cancel, reopen, sign out or move the clock at a known point. Such tests wait for the page to be
 * opened before they act, because the listener's port is read from the recorded address. Outcomes
 * are checked from several sides: the returned snapshot or error, the session events, the requests
 * the portal saw and the vault's text.
 */
#include "zuvevu/sign_in.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <future>
#include <thread>

#include "portal_fixture.h"
#include "printers.h"
#include "raw_http.h"
#include "slow_peer.h"
#include "zuvevu/api.h"

namespace diver::zuvevu {
namespace {

using nlohmann::json;
using zuvevu_testing::json_reply;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::raw_exchange;
using zuvevu_testing::RecordedRequest;
using zuvevu_testing::ScriptedReply;
using zuvevu_testing::token_reply;

constexpr const char* kAuthorize = "/desktop/authorize";
constexpr const char* kRevoke = "/api/auth/desktop/revoke";
const std::string kTokenUrl(kTokenPath);
constexpr const char* kCode = "authorization-code-42";

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at '&' and '=' before decoding, so an encoded separator stays inside its value. Pairs
// keep the order of the address, and repeated keys are all kept; an address without '?' gives an
// empty list.
Pairs query_of(std::string_view url) {
  Pairs pairs;
  auto at = url.find('?');
  if (at == std::string_view::npos) return pairs;
  std::string_view query = url.substr(at + 1);
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view pair = query.substr(0, end);
    auto equals = pair.find('=');
    pairs.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
    // The last pair has no '&' after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return pairs;
}

// Returns the first match. A missing key gives an empty string, so a caller cannot tell it from a
// key with an empty value.
std::string value_of(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

// A browser that goes to the authorize page and follows the portal's redirect back to the
// loopback listener, or only records the address when told to stay.
class SimulatedBrowser {
 public:
  enum class Mode { Follow, Stay, Fail };
  // The tab threads use this object's mutex and page list, so they are joined while the members
  // still exist. Destroying a thread that is still joinable would terminate the program.
  ~SimulatedBrowser() {
    for (auto& tab : tabs_) tab.join();
  }
  // Records the address before looking at the mode, so a failed opening counts in opened() too.
  // Following the redirect happens on a new thread: the caller has to get back to its listener,
  // which is what the redirect will call.
  std::expected<void, std::string> open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (mode == Mode::Fail) return std::unexpected(std::string("no browser here"));
    if (mode == Mode::Follow) tabs_.emplace_back([this, url] { follow(url); });
    return {};
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> pages() {
    std::lock_guard lock(mutex_);
    return pages_;
  }
  // Atomic because a test switches it while an attempt on another thread may be about to open a
  // page. The value at the moment of open() counts; a later change does not affect a page already
  // opened.
  std::atomic<Mode> mode{Mode::Follow};
  std::uint16_t portal_port = 0;

 private:
  // Plays both hops by hand: a GET to the portal, then a GET to the address in its Location
  // header. If the portal does not answer or sends no redirect, the tab ends without adding a
  // page.
  void follow(const std::string& url) {
    const std::string target = url.substr(url.find('/', std::string("http://").size()));
    auto answer = raw_exchange(portal_port,
                               "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(portal_port) + "\r\nConnection: close\r\n\r\n",
                               nullptr, /*head_only=*/true);
    if (!answer) return;
    const auto at = answer->find("\r\nLocation: ");
    if (at == std::string::npos) return;
    // 12 is the length of the matched text: the line break and "Location: ".
    const auto begin = at + 12;
    const std::string location = answer->substr(begin, answer->find("\r\n", begin) - begin);
    // "http://127.0.0.1:<port>/callback?…"
    const auto colon = location.find(':', 7);
    // The search for the colon starts at 7 to pass over the one in "http:" and finds index 16
    // here. std::stoi then stops at the slash, so "5000/callback" gives port 5000.
    const auto slash = location.find('/', colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(location.substr(colon + 1)));
    auto page =
        raw_exchange(port, "GET " + location.substr(slash) +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    // The lock is taken only after both exchanges, so a slow answer never holds up open() or the
    // readers.
    std::lock_guard lock(mutex_);
    // A callback that got no answer is recorded as well, so the number of pages is the number of
    // finished callbacks, not of successful ones.
    pages_.push_back(page.value_or("(no listener)"));
  }
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> pages_;
  std::vector<std::thread> tabs_;
};

class SignIn : public ::testing::Test {
 protected:
  SignIn()
      : fixture([this](PortalSetup& setup) {
          // The hook keeps a pointer to this test object, so the browser it calls has to exist
          // before the fixture and outlive it.
          setup.open_browser = [this](const std::string& url) { return browser.open(url); };
        }) {
    browser.portal_port = fixture.portal.port();
    // The portal's sign-in page: it answers the probe and sends the browser back with a code.
    fixture.portal.handle(kAuthorize, [this](const RecordedRequest& request) {
      // The probe is a HEAD request and gets a plain reply; only the GET that follows from the
      // browser is redirected.
      if (request.method == "HEAD") return ScriptedReply{};
      const Pairs query = query_of(request.target);
      ScriptedReply reply;
      reply.status = 302;
      reply.headers = {{"Location", value_of(query, "redirect_uri") + "?" +
                                        (deny ? std::string("error=access_denied")
                                              : "code=" + std::string(kCode)) +
                                        "&state=" + value_of(query, "state")}};
      return reply;
    });
  }

  // sign_in blocks until the attempt is over, so it needs its own thread while the test plays the
  // user. The copied pointer keeps the client alive for that thread. A future from std::async
  // waits in its destructor, so an attempt that is never ended holds the test at the end of its
  // scope.
  std::future<std::expected<SessionSnapshot, ZuvevuError>> start() {
    return std::async(std::launch::async, [client = client] { return sign_in(*client); });
  }

  // Waits until the attempt's page was opened (its listener is bound by then).
  std::string wait_for_opened(std::size_t count = 1) {
    // 3000 rounds of 10 ms allow about 30 seconds of real time; the fixture's clock plays no part.
    // Polling ends as soon as the count is reached and yields the newest address.
    for (int i = 0; i < 3000; ++i) {
      auto opened = browser.opened();
      if (opened.size() >= count) return opened.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the browser was never opened";
    return {};
  }

  // Takes the value out of the future, so it can be called once per attempt. The limit is 60
  // seconds of real time, but the expectation is not fatal: after it fails, get() still blocks
  // until the attempt ends.
  static std::expected<SessionSnapshot, ZuvevuError> result(
      std::future<std::expected<SessionSnapshot, ZuvevuError>>& attempt) {
    EXPECT_EQ(attempt.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return attempt.get();
  }

  // Gives the states in the order they were reported. Several attempts in one test add up in one
  // list, so two failed attempts give four entries.
  std::vector<std::string> states() {
    fixture.app.fake().pump();
    std::vector<std::string> out;
    for (const auto& event : fixture.session_events()) out.push_back(event["state"]);
    return out;
  }

  // The declaration order matters. The fixture's hook uses the browser and the client comes from
  // the fixture, so each is built after what it needs. In reverse, the fixture is destroyed before
  // the browser joins its tabs.
  SimulatedBrowser browser;
  PortalFixture fixture;
  std::shared_ptr<PortalClient> client = fixture.client();
  // The portal's handler reads this for each GET, so a test can let the first page wait and have
  // the reopened one refused.
  std::atomic<bool> deny{false};
};

TEST(SignInValues, PkceStateAndDeviceNameHaveTheirShape) {
  const PkcePair pkce = make_pkce();
  const std::string state = make_sign_in_state();
  const auto alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // 43 characters are 32 bytes in unpadded base64: 256 bits at 6 per character, rounded up. The
  // SHA-256 challenge has the same length for the same reason.
  EXPECT_EQ(pkce.verifier.size(), 43u);
  EXPECT_EQ(pkce.challenge.size(), 43u);
  EXPECT_EQ(state.size(), 32u);
  for (const std::string& text : {pkce.verifier, pkce.challenge, state})
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
  // The challenge must be the hash of the verifier's text, not of the bytes that the text encodes;
  // the portal only ever receives the text.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(pkce.verifier.data()), pkce.verifier.size(),
           digest);
  EXPECT_EQ(pkce.challenge, base64url({reinterpret_cast<const char*>(digest), sizeof(digest)}));
  EXPECT_NE(make_pkce().verifier, pkce.verifier);
  // RFC 4648 vectors, URL-safe and unpadded.
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url("foo"), "Zm9v");
  // The bits 11111011 11111111 split into 62, 63 and 60. The first two are '+' and '/' in plain
  // base64, so this input shows that the URL-safe characters are used.
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");

  EXPECT_EQ(sign_in_device_name(std::nullopt), "Dieser Computer");
  // Spaces, a tab, a control character and a UTF-8 no-break space leave nothing after cleaning,
  // which counts the same as having no name.
  EXPECT_EQ(sign_in_device_name(" \t\x01\xc2\xa0 "), "Dieser Computer");
  // The line break is dropped rather than turned into a space, and the blanks at both ends are
  // trimmed. In the next case, 70 characters are cut to 64.
  EXPECT_EQ(sign_in_device_name(" werk\nbank "), "werkbank");
  EXPECT_EQ(sign_in_device_name(std::string(70, 'n')), std::string(64, 'n'));
}

TEST_F(SignIn, TheAuthorizeAddressCarriesItsEightKeysInOrder) {
  // A name made of blanks takes the fallback, whose own space then appears as '+' in the address.
  // Comparing the whole string pins the escaping of ':' and '/' in the redirect address as well as
  // the order of the keys.
  client->device_name = "  ";
  const std::string url =
      build_authorize_url(*client, "http://127.0.0.1:5000/callback", "st", "ch");
  EXPECT_EQ(url, fixture.portal.origin() +
                     "/desktop/authorize?client_id=zuvevu-suite-desktop&response_type=code&"
                     "redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=st&code_"
                     "challenge=ch&code_challenge_method=S256&device_name=Dieser+Computer&"
                     "platform=linux");
}

TEST_F(SignIn, SucceedsThroughTheBrowserAndStoresTheSession) {
  fixture.portal.script(kTokenUrl, token_reply("access-1", "refresh-1", "user-7", 3600, "a@b.ch"));
  auto attempt = start();
  auto done = result(attempt);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->state, "signed_in");
  EXPECT_EQ(done->user, (SessionUser{"user-7", "a@b.ch"}));
  EXPECT_TRUE(done->persisted);
  EXPECT_EQ(parse_stored_session(fixture.vault->text().value_or("")),
            (Account{"refresh-1", "user-7", "a@b.ch", 1}));
  EXPECT_EQ(states(), (std::vector<std::string>{"signing_in", "signed_in"}));

  // The exchange sent the code and the verifier that belongs to the challenge in the address.
  const auto exchange = fixture.portal.requests_to(kTokenUrl);
  ASSERT_EQ(exchange.size(), 1u);
  const json grant = json::parse(exchange[0].body);
  const Pairs query = query_of(browser.opened().at(0));
  EXPECT_EQ(grant["code"], kCode);
  EXPECT_EQ(grant["grant_type"], "authorization_code");
  EXPECT_EQ(grant["client_id"], "zuvevu-suite-desktop");
  // The redirect address has to be repeated exactly in the exchange, including the port the
  // listener happened to get.
  EXPECT_EQ(grant["redirect_uri"], value_of(query, "redirect_uri"));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const std::string verifier = grant["code_verifier"];
  ::SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  EXPECT_EQ(value_of(query, "code_challenge"),
            base64url({reinterpret_cast<const char*>(digest), sizeof(digest)}));
  // The parsed object sorts its keys, so the order that was sent can only be seen in the raw body.
  EXPECT_TRUE(exchange[0].body.starts_with(R"({"client_id":)")) << exchange[0].body;
  ASSERT_EQ(browser.pages().size(), 1u);
  EXPECT_NE(browser.pages()[0].find("Anmeldung abgeschlossen"), std::string::npos);

  // A restarted program finds the session in the credential store.
  PortalFixture restarted;
  // Only the vault's text passes to the second fixture; its client has taken no part in the
  // sign-in.
  restarted.vault->set_text(fixture.vault->text());
  EXPECT_EQ(session_status(*restarted.client()).state, "signed_in");
}

TEST_F(SignIn, ASecondAttemptIsBusyAndTheBrowsersErrorIsDenied) {
  browser.mode = SimulatedBrowser::Mode::Stay;
  auto attempt = start();
  const std::string url = wait_for_opened();
  // Called on the test's own thread: a second attempt must return at once instead of waiting
  // behind the first.
  EXPECT_EQ(sign_in(*client),
            (std::expected<SessionSnapshot, ZuvevuError>(std::unexpected(
                ZuvevuError{ZuvevuErrorCode::Busy, "Es läuft bereits eine Anmeldung."}))));
  EXPECT_EQ(session_status(*client).state, "signing_in");
  // Opening the page again brings the same address; its callback with an error denies.
  deny = true;
  // The mode and the refusal are both set before the page is reopened, because open() and the
  // portal's handler read them from then on.
  browser.mode = SimulatedBrowser::Mode::Follow;
  EXPECT_TRUE(reopen_browser(*client));
  // The reopened address is identical, including state, challenge and port, so a callback from
  // either tab fits the same attempt.
  EXPECT_EQ(browser.opened(), (std::vector<std::string>{url, url}));
  EXPECT_EQ(result(attempt),
            (std::expected<SessionSnapshot, ZuvevuError>(std::unexpected(ZuvevuError{
                ZuvevuErrorCode::Denied, "Die Anmeldung wurde im Browser abgebrochen."}))));
  EXPECT_EQ(states(), (std::vector<std::string>{"signing_in", "signed_out"}));
  // Once the attempt is over there is nothing to reopen or to cancel, and the two calls say so in
  // different ways: one with an error, the other with false.
  EXPECT_EQ(reopen_browser(*client), (std::expected<void, ZuvevuError>(std::unexpected(ZuvevuError{
                                         ZuvevuErrorCode::Invalid, "Es läuft keine Anmeldung."}))));
  EXPECT_FALSE(cancel_sign_in(*client));
}

TEST_F(SignIn, ACancelDuringTheWaitEndsItAndTheListenerIsGone) {
  browser.mode = SimulatedBrowser::Mode::Stay;
  auto attempt = start();
  const std::string url = wait_for_opened();
  EXPECT_TRUE(cancel_sign_in(*client));
  EXPECT_TRUE(cancel_sign_in(*client));
  EXPECT_EQ(result(attempt), (std::expected<SessionSnapshot, ZuvevuError>(std::unexpected(
                                 ZuvevuError{ZuvevuErrorCode::Cancelled, "Abgebrochen."}))));
  const auto port =
      static_cast<std::uint16_t>(std::stoi(value_of(query_of(url), "redirect_uri").substr(17)));
  EXPECT_FALSE(raw_exchange(port, "GET /callback HTTP/1.1\r\n\r\n")) << "the listener is open";
  EXPECT_TRUE(fixture.portal.requests_to(kTokenUrl).empty());
  EXPECT_EQ(states(), (std::vector<std::string>{"signing_in", "signed_out"}));
}

TEST_F(SignIn, TheProgramsStopEndsAWaitingAttemptAndClosesItsListener) {
  browser.mode = SimulatedBrowser::Mode::Stay;
  auto attempt = start();
  const std::string url = wait_for_opened();
  const auto port =
      static_cast<std::uint16_t>(std::stoi(value_of(query_of(url), "redirect_uri").substr(17)));
  fixture.app.app().runtime().request_stop();
  // Only the failure itself is required here, not a particular error code. What matters is that
  // the blocked thread returns and its port is closed.
  EXPECT_FALSE(result(attempt));
  EXPECT_FALSE(raw_exchange(port, "GET /callback HTTP/1.1\r\n\r\n")) << "the listener is open";
  EXPECT_TRUE(fixture.portal.requests_to(kTokenUrl).empty());
  EXPECT_EQ(session_status(*client).state, "signed_out");
}

TEST_F(SignIn, ACancelDuringTheExchangeRevokesTheNewTokenAndKeepsTheOldSession) {
  fixture.store_account("refresh-old");
  // Cancelling from inside the token handler places the cancel exactly in the middle of the
  // exchange, with no timing involved. The portal still issues tokens, so the client ends up
  // holding a refresh token that nobody will use and has to revoke it.
  fixture.portal.handle(kTokenUrl, [this](const RecordedRequest&) {
    EXPECT_TRUE(cancel_sign_in(*client));
    return token_reply("access-new", "refresh-new", "user-7");
  });
  fixture.portal.script(kRevoke, json_reply(200, json::object()));
  auto attempt = start();
  EXPECT_EQ(result(attempt), (std::expected<SessionSnapshot, ZuvevuError>(std::unexpected(
                                 ZuvevuError{ZuvevuErrorCode::Cancelled, "Abgebrochen."}))));
  const auto revoked = fixture.portal.requests_to(kRevoke);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].body,
            R"({"client_id":"zuvevu-suite-desktop","refresh_token":"refresh-new"})");
  EXPECT_EQ(parse_stored_session(fixture.vault->text().value_or(""))->refresh_token, "refresh-old");
  // The attempt ends in signed_in, not signed_out, because the earlier account is still in the
  // vault.
  EXPECT_EQ(states(), (std::vector<std::string>{"signing_in", "signed_in"}));
}

TEST_F(SignIn, ANewSessionDropsTheOneItReplacesWithoutRevokingIt) {
  fixture.store_account("refresh-old");
  EXPECT_EQ(session_status(*client).state, "signed_in");
  fixture.portal.script(kTokenUrl, token_reply("access-new", "refresh-new", "user-8"));
  auto attempt = start();
  auto done = result(attempt);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->user->id, "user-8");
  // The old refresh token is simply overwritten in the vault; the portal hears nothing about it.
  EXPECT_TRUE(fixture.portal.requests_to(kRevoke).empty());
  EXPECT_EQ(parse_stored_session(fixture.vault->text().value_or(""))->refresh_token, "refresh-new");
}

TEST_F(SignIn, TheWaitRunsOutOnTheClientsClock) {
  browser.mode = SimulatedBrowser::Mode::Stay;
  auto attempt = start();
  const std::string url = wait_for_opened();
  // An answer shows the wait runs, so its deadline is taken before the clock moves.
  const auto port =
      static_cast<std::uint16_t>(std::stoi(value_of(query_of(url), "redirect_uri").substr(17)));
  // A request for another path is answered without ending the wait.
  EXPECT_TRUE(raw_exchange(port, zuvevu_testing::get_request(port, "/favicon.ico")));
  // 299 seconds leave the attempt waiting and one more ends it, which puts the limit at 300. The
  // 200 ms below are real time, giving the attempt a chance to end too early.
  fixture.advance(std::chrono::seconds(299));
  EXPECT_EQ(attempt.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  fixture.advance(std::chrono::seconds(1));
  EXPECT_EQ(result(attempt), (std::expected<SessionSnapshot, ZuvevuError>(std::unexpected(
                                 ZuvevuError{ZuvevuErrorCode::TimedOut,
                                             "Die Anmeldung wurde nicht rechtzeitig "
                                             "abgeschlossen."}))));
  EXPECT_FALSE(reopen_browser(*client));
}

TEST_F(SignIn, FailuresBeforeTheWaitLeaveNothingRunning) {
  // A portal without the desktop sign-in is told before any browser opens.
  fixture.portal.handle(kAuthorize, [](const RecordedRequest&) { return ScriptedReply{404}; });
  EXPECT_EQ(sign_in(*client).error().code, ZuvevuErrorCode::UnsupportedPortal);
  EXPECT_TRUE(browser.opened().empty());
  browser.mode = SimulatedBrowser::Mode::Fail;
  // Unlike a 404, a 500 to the probe does not stop the attempt, so it gets as far as the browser,
  // which then fails. The one recorded address comes from this second attempt.
  fixture.portal.handle(kAuthorize, [](const RecordedRequest&) { return ScriptedReply{500}; });
  EXPECT_EQ(sign_in(*client),
            (std::expected<SessionSnapshot, ZuvevuError>(std::unexpected(ZuvevuError{
                ZuvevuErrorCode::Browser, "Der Browser konnte nicht geöffnet werden."}))));
  EXPECT_EQ(browser.opened().size(), 1u);
  // Even an attempt that fails at the probe reports its start and its end, so no listener of these
  // events is left at signing_in.
  EXPECT_EQ(states(),
            (std::vector<std::string>{"signing_in", "signed_out", "signing_in", "signed_out"}));
  EXPECT_FALSE(cancel_sign_in(*client));
}

TEST_F(SignIn, SignOutRevokesRemovesAndReportsAVaultThatKeepsTheEntry) {
  fixture.store_account("refresh-1");
  fixture.portal.script(kRevoke, json_reply(200, json::object()));
  auto out = sign_out(*client);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->state, "signed_out");
  EXPECT_FALSE(fixture.vault->text());
  ASSERT_EQ(fixture.portal.requests_to(kRevoke).size(), 1u);

  fixture.store_account("refresh-2");
  // The removal now fails with this reason, which has to appear in both the returned error and the
  // notice of the last event, each with its own wording.
  fixture.vault->fail_removes("locked");
  auto refused = sign_out(*client);
  // The session read earlier was already signed out: no second revocation, but the entry stays.
  EXPECT_EQ(refused, (std::expected<SessionSnapshot, ZuvevuError>(std::unexpected(ZuvevuError{
                         ZuvevuErrorCode::Keychain,
                         "Du bist abgemeldet, aber der Eintrag im Schlüsselbund konnte nicht "
                         "gelöscht werden (locked)."}))));
  fixture.app.fake().pump();
  EXPECT_EQ(fixture.session_events().back()["notice"],
            "Der gespeicherte Eintrag im Schlüsselbund konnte nicht gelöscht werden (locked).");
  EXPECT_EQ(fixture.portal.requests_to(kRevoke).size(), 1u);
}

TEST_F(SignIn, SignOutLetsARunningAttemptGoOnAndSignInAfterwards) {
  fixture.store_account("refresh-old");
  fixture.portal.script(kRevoke, json_reply(200, json::object()));
  fixture.portal.script(kTokenUrl, token_reply("access-new", "refresh-new", "user-8"));
  browser.mode = SimulatedBrowser::Mode::Stay;
  auto attempt = start();
  wait_for_opened();
  auto out = sign_out(*client);
  ASSERT_TRUE(out);
  // Signing out drops the old user but leaves the attempt alone, so the state is signing_in and
  // not signed_out.
  EXPECT_EQ(out->state, "signing_in");
  EXPECT_FALSE(out->user);
  browser.mode = SimulatedBrowser::Mode::Follow;
  // The attempt that was waiting before the sign-out is finished through its original address; no
  // new one is started.
  ASSERT_TRUE(reopen_browser(*client));
  auto done = result(attempt);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->state, "signed_in");
  EXPECT_EQ(done->user->id, "user-8");
  EXPECT_EQ(session_status(*client).state, "signed_in");
  EXPECT_EQ(parse_stored_session(fixture.vault->text().value_or(""))->refresh_token, "refresh-new");
}

TEST_F(SignIn, ATricklingLocalPeerDoesNotKeepTheBrowsersCallbackOut) {
  fixture.portal.script(kTokenUrl, token_reply("access-1", "refresh-1", "user-7"));
  browser.mode = SimulatedBrowser::Mode::Stay;
  auto attempt = start();
  const std::string url = wait_for_opened();
  const auto port =
      static_cast<std::uint16_t>(std::stoi(value_of(query_of(url), "redirect_uri").substr(17)));
  // Another program on the machine found the port first and sends a byte now and then.
  zuvevu_testing::SlowPeer peer(port, zuvevu_testing::endless_head());
  // Without an open connection from the slow peer the rest would pass without proving anything, so
  // this check is fatal.
  ASSERT_TRUE(peer.connected());
  browser.mode = SimulatedBrowser::Mode::Follow;
  ASSERT_TRUE(reopen_browser(*client));
  auto done = result(attempt);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->state, "signed_in");
  // The first opening was in Stay mode and started no tab, so the single page belongs to the
  // reopened address.
  ASSERT_EQ(browser.pages().size(), 1u);
  EXPECT_NE(browser.pages()[0].find("Anmeldung abgeschlossen"), std::string::npos);
}

}  // namespace
}  // namespace diver::zuvevu
