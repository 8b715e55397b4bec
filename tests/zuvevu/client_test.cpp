/*
 * Drives the portal client over HTTP against a scripted local portal and checks the JSON, image
 * bytes or error text that each answer turns into. A test queues a reply for a path, sends a
 * request and compares the whole result, so the wording of the errors is part of what is fixed
 * here. Where cases share one fixture, each reply is queued just before the request that uses it.
 * The setup callback of the fixture swaps the origin, transport, vault or time limits before the
 * client is built, which happens on first use and only once per fixture.
 */
#include <gtest/gtest.h>

#include "portal_fixture.h"
#include "printers.h"
#include "zuvevu/api.h"

namespace diver::zuvevu {
namespace {

using nlohmann::json;
using zuvevu_testing::FakePortal;
using zuvevu_testing::json_reply;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::ScriptedReply;
using Framing = zuvevu_testing::ScriptedReply::Framing;

constexpr const char* kPath = "/api/organizations";

// Sends a fixed token and turns the transport-level error into the one with a code and a message,
// so the tests below compare what a caller finally gets.
std::expected<nlohmann::json, ZuvevuError> get_json(PortalClient& client,
                                                    const QueryPairs& query = {}) {
  auto value = get_portal_json(client, kPath, query, "tok");
  if (!value) return std::unexpected(to_zuvevu_error(std::move(value.error())));
  return std::move(*value);
}

ZuvevuError protocol(std::string text) { return {ZuvevuErrorCode::Protocol, std::move(text)}; }

// A JSON text of exactly `size` bytes.
std::string json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST(PortalClientOrigin, TakesHttpsOrHttpOnLoopbackAndLabelsTheHost) {
  struct Case {
    std::string origin;
    std::optional<std::string> label;  // none: refused with the https text
  };
  const Case cases[] = {
      {"http://localhost:8443", "localhost:8443"}, {"http://127.0.0.1", "127.0.0.1"},
      {"http://[::1]:9000", "[::1]:9000"},         {"https://portal.test", "portal.test"},
      {"https://portal.test:443", "portal.test"},  {"https://portal.test:8443", "portal.test:8443"},
      {"http://portal.test", std::nullopt},        {"http://localhost.evil.test", std::nullopt},
      {"http://127.0.0.2", std::nullopt},          {"ftp://localhost", std::nullopt},
      {"https:portal.test", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each origin needs a new fixture, because a client once built stays in the state and would be
    // handed out again.
    PortalFixture fixture([&](PortalSetup& setup) { setup.origin = c.origin; });
    auto client = get_portal_client(*fixture.state, fixture.app.app());
    if (c.label) {
      ASSERT_TRUE(client) << c.origin << ": " << client.error().message;
      EXPECT_EQ((*client)->portal_label, *c.label) << c.origin;
      EXPECT_EQ(fixture.state->client, *client) << "the cell holds the client";
    } else {
      EXPECT_EQ(client, (std::expected<std::shared_ptr<PortalClient>, ZuvevuError>(std::unexpected(
                            protocol("Das Portal muss über https erreichbar sein.")))))
          << c.origin;
      EXPECT_EQ(fixture.state->client, nullptr) << "a failed build stores nothing";
    }
  }
}

// Three calls make two builds: the first fails and leaves nothing behind, the second tries again
// and succeeds, and the third gets the client of the second.
TEST(PortalClientOrigin, BuildsOnceAndRetriesAfterAFailedBuild) {
  int builds = 0;
  PortalFixture fixture([&](PortalSetup& setup) {
    setup.make_transport = [&builds](const TransportSettings& settings)
        -> std::expected<std::shared_ptr<HttpTransport>, std::string> {
      if (++builds == 1) return std::unexpected(std::string("no TLS backend"));
      return make_curl_transport(settings);
    };
    // The vault refuses to open in every build, yet the second one succeeds; the refusal shows up
    // only when the vault is read.
    setup.open_vault = [](std::string_view,
                          std::string_view) -> std::expected<std::shared_ptr<Vault>, std::string> {
      return std::unexpected(std::string("kein Dienst"));
    };
  });
  auto first = get_portal_client(*fixture.state, fixture.app.app());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), protocol("no TLS backend"));
  auto second = get_portal_client(*fixture.state, fixture.app.app());
  ASSERT_TRUE(second);
  auto third = get_portal_client(*fixture.state, fixture.app.app());
  ASSERT_TRUE(third);
  EXPECT_EQ(*second, *third);
  EXPECT_EQ(builds, 2);
  // An entry that cannot be opened is no failure: every operation answers its text.
  EXPECT_EQ(
      (*second)->vault->read(),
      (std::expected<std::optional<std::string>, std::string>(std::unexpected("kein Dienst"))));
  EXPECT_EQ((*second)->origin_text, fixture.portal.origin());
}

TEST(PortalRequests, SendTheClientsHeadersTheBearerAndAFormEncodedQuery) {
  PortalFixture fixture;
  fixture.portal.script(kPath, json_reply(200, {{"ok", true}}));
  auto client = fixture.client();
  EXPECT_EQ(get_json(*client, {{"a b", "x&y=z"}, {"next", "/ä"}}), json({{"ok", true}}));
  const auto requests = fixture.portal.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Form encoding writes the blank as a plus sign and escapes & and = inside a value, so they
  // cannot split the query. The ä becomes its two UTF-8 bytes, C3 and A4.
  EXPECT_EQ(requests[0].target, "/api/organizations?a+b=x%26y%3Dz&next=%2F%C3%A4");
  EXPECT_EQ(requests[0].header("User-Agent"), "ZuvevuRavudDesktop/0.13.0");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(portal_url(*client, "/x"), fixture.portal.origin() + "/x");
}

TEST(PortalRequests, MapEveryStatusOfThePortal) {
  auto reply_with = [](int status, std::string body,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
  };
  // The text used when a 401 brings no readable message of its own, as with the HTML body below.
  const std::string expired = "Deine Sitzung ist abgelaufen. Melde dich erneut an.";
  struct Case {
    const char* what;
    ScriptedReply reply;
    ZuvevuError expected;
  };
  // A usable "error" text in the body wins over the built-in one, after control characters are
  // removed; a blank one does not count. The waiting time comes from the body before the header
  // and is rounded up to minutes: 30 seconds in the body give 1 minute although the header says
  // 120, which alone gives 2. A Retry-After holding a date gives no time. Redirects are refused,
  // even one to the same path.
  const Case cases[] = {
      {"401 idle",
       reply_with(401, R"({"code":"session_idle","error":"Zu lange inaktiv"})"),
       {ZuvevuErrorCode::SessionExpired, "Zu lange inaktiv"}},
      {"401 not json",
       reply_with(401, "<html>nope</html>"),
       {ZuvevuErrorCode::SessionExpired, expired}},
      {"403 mfa",
       reply_with(403, R"({"code":"mfa_required"})"),
       {ZuvevuErrorCode::MfaRequired,
        "Das Portal verlangt deinen Bestätigungscode. Melde dich erneut an."}},
      {"403 blanks",
       reply_with(403, R"({"error":"   "})"),
       {ZuvevuErrorCode::Forbidden, "Dafür fehlt dir die Berechtigung."}},
      {"403 ip",
       reply_with(403, R"({"code":"ip_blocked"})"),
       {ZuvevuErrorCode::IpBlocked, "Zugriff nur aus dem Firmennetz"}},
      {"404",
       reply_with(404, ""),
       {ZuvevuErrorCode::NotFound, "Nicht gefunden. Die Datei wurde möglicherweise gelöscht."}},
      {"429 body over header",
       reply_with(429, R"({"retryAfter":30})", {{"Retry-After", "120"}}),
       {ZuvevuErrorCode::RateLimited, "Zu viele Anfragen. Versuche es in 1 Min. erneut."}},
      {"429 header",
       reply_with(429, "", {{"Retry-After", "120"}}),
       {ZuvevuErrorCode::RateLimited, "Zu viele Anfragen. Versuche es in 2 Min. erneut."}},
      {"429 date",
       reply_with(429, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
       {ZuvevuErrorCode::RateLimited, "Zu viele Anfragen."}},
      {"400 text",
       reply_with(400, R"({"error":"Name\tfehlt"})"),
       {ZuvevuErrorCode::Rejected, "Namefehlt"}},
      {"503",
       reply_with(503, ""),
       {ZuvevuErrorCode::Unavailable, "Die Firmenablage ist gerade nicht verfügbar."}},
      {"500",
       reply_with(500, R"({"error":"Datenbank weg"})"),
       {ZuvevuErrorCode::Server, "Datenbank weg"}},
      {"500 over the limit",
       reply_with(500, R"({"error":")" + std::string(kJsonBodyLimit, 'x') + R"("})"),
       {ZuvevuErrorCode::Server,
        "Das Portal hat einen Fehler gemeldet. Versuche es später erneut."}},
      {"302", reply_with(302, "", {{"Location", "/api/organizations"}}),
       protocol("Das Portal hat auf eine andere Adresse verwiesen.")},
      {"307 elsewhere", reply_with(307, "", {{"Location", "https://evil.test/"}}),
       protocol("Das Portal hat auf eine andere Adresse verwiesen.")},
      {"200 not json", reply_with(200, "{"),
       protocol("Die Antwort des Portals hat nicht das erwartete Format (/api/organizations).")},
  };
  PortalFixture fixture;
  auto client = fixture.client();
  std::size_t sent = 0;
  for (const auto& c : cases) {
    fixture.portal.script(kPath, c.reply);
    EXPECT_EQ(get_json(*client), (std::expected<json, ZuvevuError>(std::unexpected(c.expected))))
        << c.what;
    // The fixture is shared, so the total must grow by exactly one per case; a followed redirect
    // or a repeated request would show as an extra one.
    EXPECT_EQ(fixture.portal.requests().size(), ++sent)
        << c.what << ": one request, no redirect followed";
  }
}

// The limit is inclusive and has to hold without a declared length too: a body of exactly the
// limit is read, one byte more is refused, for all three framings.
TEST(PortalRequests, ReadBodiesUpToTheLimitWhateverTheirFraming) {
  PortalFixture fixture;
  auto client = fixture.client();
  const auto too_large = std::expected<json, ZuvevuError>(
      std::unexpected(protocol("Die Antwort des Portals ist zu gross.")));
  for (Framing framing : {Framing::Length, Framing::Chunked, Framing::UntilClose}) {
    const int which = static_cast<int>(framing);
    ScriptedReply exact;
    exact.body = json_of_size(kJsonBodyLimit);
    exact.framing = framing;
    exact.chunk_bytes = 65'536;
    fixture.portal.script(kPath, exact);
    auto read = get_json(*client);
    ASSERT_TRUE(read) << which << ": " << read.error().message;
    // The two quotes are part of the body but not of the parsed string, hence the 2 less.
    EXPECT_EQ(read->get_ref<const std::string&>().size(), kJsonBodyLimit - 2);

    ScriptedReply over = exact;
    over.body = json_of_size(kJsonBodyLimit + 1);
    fixture.portal.script(kPath, over);
    EXPECT_EQ(get_json(*client), too_large) << which;
  }
  // An error answer over the limit is mapped from its status alone.
  ScriptedReply forbidden;
  forbidden.status = 403;
  forbidden.framing = Framing::Chunked;
  // Read in full, this body would give the error for a blocked address, as in the status table.
  // The general 403 error shows that the code inside was not used once the body passed the limit.
  forbidden.body = R"({"code":"ip_blocked","error":")" + std::string(kJsonBodyLimit, 'x') + R"("})";
  fixture.portal.script(kPath, forbidden);
  EXPECT_EQ(get_json(*client),
            (std::expected<json, ZuvevuError>(std::unexpected(
                ZuvevuError{ZuvevuErrorCode::Forbidden, "Dafür fehlt dir die Berechtigung."}))));
}

TEST(PortalRequests, ABrokenBodyIsOffline) {
  PortalFixture fixture;
  auto client = fixture.client();
  const ZuvevuError offline{
      ZuvevuErrorCode::Offline,
      "Keine Verbindung zum Portal. Prüfe deine Internetverbindung und versuche es erneut."};
  // The connection ends after 5000 of roughly 10,000 bytes. The framing that ends with the
  // connection is left out, because there a cut looks the same as a normal end.
  for (Framing framing : {Framing::Length, Framing::Chunked}) {
    ScriptedReply cut;
    cut.body = json({{"memberships", std::string(10'000, 'm')}}).dump();
    cut.framing = framing;
    cut.cut_after = 5000;
    fixture.portal.script(kPath, cut);
    EXPECT_EQ(get_json(*client), (std::expected<json, ZuvevuError>(std::unexpected(offline))))
        << static_cast<int>(framing);
  }
  // Nothing listens any more.
  std::string origin;
  {
    // The portal lives only in this block: it takes a port, and once it is gone its origin points
    // to a place where nobody answers.
    FakePortal gone;
    origin = gone.origin();
  }
  PortalFixture unreachable([&](PortalSetup& setup) { setup.origin = origin; });
  EXPECT_EQ(get_json(*unreachable.client()),
            (std::expected<json, ZuvevuError>(std::unexpected(offline))));
}

// The read limit of 1 second is set against a silence of 20, once before the head and once between
// head and body. Both must end as offline, the same code a broken connection gives.
TEST(PortalRequests, TimeOutWhileThePortalKeepsSilent) {
  PortalFixture fixture(
      [](PortalSetup& setup) { setup.transport.read_timeout = std::chrono::seconds(1); });
  auto client = fixture.client();
  ScriptedReply silent_head;
  silent_head.body = "{}";
  silent_head.head_delay = std::chrono::seconds(20);
  ScriptedReply silent_body = silent_head;
  // Clears the delay copied from the first reply, so the head arrives at once and only the body
  // keeps silent.
  silent_body.head_delay = {};
  silent_body.body_delay = std::chrono::seconds(20);
  for (const auto& reply : {silent_head, silent_body}) {
    fixture.portal.script(kPath, reply);
    auto read = get_json(*client);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ZuvevuErrorCode::Offline);
  }
}

// The total limit belongs to the single request, so the test calls send_portal_request itself;
// get_json has no way to pass one. 300 ms run out long before the body comes after 20 seconds.
TEST(PortalRequests, EndAtTheirTotalTimeOut) {
  PortalFixture fixture;
  auto client = fixture.client();
  ScriptedReply slow;
  slow.body = "{}";
  slow.body_delay = std::chrono::seconds(20);
  fixture.portal.script(kPath, slow);
  PortalRequest request;
  request.path = kPath;
  request.total_timeout = std::chrono::milliseconds(300);
  auto sent = send_portal_request(*client, request);
  EXPECT_EQ(sent.error(), PortalError{.kind = PortalErrorKind::Offline});
}

// Every reply in the table claims image/png, so the outcome depends on the leading bytes and the
// accepted kinds alone: a JPEG is refused where only PNG is accepted and passes where both are.
TEST(PortalImages, AreToldByTheirLeadingBytes) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string jpeg = "\xFF\xD8\xFF\xE0rest";
  // The length is given because the text contains zero bytes; without it the string would end at
  // the first of them. 4 + 4 + 4 + 4 bytes make the 16.
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  struct Case {
    const char* what;
    std::string body;
    std::vector<ImageKind> accepted;
    bool ok;
  };
  const Case cases[] = {
      {"png", png, {ImageKind::Png}, true},
      {"jpeg declared as png", jpeg, {ImageKind::Png}, false},
      {"jpeg", jpeg, {ImageKind::Png, ImageKind::Jpeg}, true},
      {"webp", webp, {ImageKind::Webp}, true},
      {"webp refused", webp, {ImageKind::Png, ImageKind::Jpeg}, false},
      {"short png", png.substr(0, 7), {ImageKind::Png}, false},
      {"text", "GIF89a", {ImageKind::Png, ImageKind::Jpeg, ImageKind::Webp}, false},
  };
  PortalFixture fixture;
  auto client = fixture.client();
  // The short PNG has 7 of the 8 signature bytes, so it checks that a body shorter than the
  // signature is refused and not matched in part.
  for (const auto& c : cases) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = c.body;
    fixture.portal.script("/api/organization-logo", reply);
    auto image = fetch_portal_image(*client, "/api/organization-logo", {{"organizationId", "o"}},
                                    "tok", c.accepted, 1024);
    if (c.ok) {
      EXPECT_EQ(image, (std::expected<std::string, PortalError>(c.body))) << c.what;
    } else {
      EXPECT_EQ(image, (std::expected<std::string, PortalError>(std::unexpected(
                           protocol_error("Das Portal hat kein passendes Bild geliefert.")))))
          << c.what;
    }
  }
  EXPECT_EQ(fixture.portal.requests().back().header("Accept"), "image/*");
  ScriptedReply large;
  // 12 + 2000 bytes exceed the limit of 1024, and the signature is valid, so only the size can be
  // the reason for the refusal.
  large.body = png + std::string(2000, 'x');
  fixture.portal.script("/api/organization-logo", large);
  EXPECT_EQ(
      fetch_portal_image(*client, "/api/organization-logo", {}, "tok", {ImageKind::Png}, 1024),
      (std::expected<std::string, PortalError>(
          std::unexpected(protocol_error("Die Antwort des Portals ist zu gross.")))));
}

}  // namespace
}  // namespace diver::zuvevu
