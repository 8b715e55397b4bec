/*
 * Pins down which addresses count as the portal, as a blob belonging to the portal, as something
 * for an external program or as the shell's own page, and which paths may become a portal address.
 * Most tests walk a table: they parse each text with parse_url, hand the result to one predicate
 * and name the address on failure. Expected portal addresses are built from
 * context::portal_origin() rather than from a literal host. The last tests go the other way, from
 * a path to an address, and feed the result back into is_portal_url.
 */
#include "navigation/portal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "context/app_config.h"

namespace diver::navigation {
namespace {

// The portal of this build, whatever origin it was configured with.
std::string portal(std::string_view path = "/") {
  // The origin's text has no trailing slash, so the path has to bring its own; otherwise it would
  // be glued onto the host or port.
  return context::portal_origin().to_string() + std::string(path);
}
std::string portal_host() { return context::portal_origin().host; }

// Parses first and then asks the overload for parsed addresses, so that the loop below can hold it
// against the overload that takes text. A text that does not parse fails the test and yields false
// instead of dereferencing an empty result.
bool portal_url_text(const std::string& text) {
  const auto url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url && is_portal_url(*url);
}

// Shared by the four yes/no tables; expected is the verdict of whichever predicate the test calls.
struct TextCase {
  std::string url;
  bool expected;
};

TEST(PortalUrl, MatchesTheOriginByValueNotByText) {
  const auto other_port = static_cast<unsigned>(context::portal_origin().port) + 1;
  // Several refused cases put the portal's host where a text search would still find it: at the
  // start of a longer host, before an @, in the path and in the query. Userinfo in front of the
  // real host changes nothing, because an origin is only scheme, host and port.
  const TextCase cases[] = {
      {portal(), true},
      {portal("/profile?x=1#f"), true},
      {fmt::format("HTTPS://{}/", portal_host()), true},
      {fmt::format("https://{}:443/", portal_host()), context::portal_origin().port == 443},
      {fmt::format("https://someone@{}/", portal_host()), true},
      {fmt::format("https://{}:{}/", portal_host(), other_port), false},
      {fmt::format("http://{}/", portal_host()), false},
      {fmt::format("wss://{}/", portal_host()), false},
      {"blob:" + portal("/5f3c"), false},
      {fmt::format("https://{}.evil.example/", portal_host()), false},
      {fmt::format("https://evil.{}/", portal_host()), false},
      {fmt::format("https://{}@evil.example/", portal_host()), false},
      {fmt::format("https://evil.example/{}", portal_host()), false},
      {fmt::format("https://evil.example/?{}", portal()), false},
      {"app://localhost/index.html", false},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(portal_url_text(c.url), c.expected) << c.url;
    EXPECT_EQ(is_portal_url(std::string_view(c.url)), c.expected) << c.url;
  }
  // Text that does not parse is simply not the portal. It is checked apart from the table because
  // portal_url_text would report it as a failure.
  EXPECT_FALSE(is_portal_url(std::string_view("not an address")));
}

TEST(PortalBlobUrl, NeedsAPortalAddressInside) {
  // Only one layer is unwrapped, so blob:blob: is refused even with a portal address at its core.
  // blob:nonsense does parse, as an opaque address, and has to be turned down by the predicate
  // itself.
  const TextCase cases[] = {
      {"blob:" + portal("/5f3c-11"), true},
      {"blob:https://evil.example/5f3c", false},
      {fmt::format("blob:http://{}/5f3c", portal_host()), false},
      {"blob:blob:" + portal("/5f3c"), false},
      {"blob:app://localhost/5f3c", false},
      {"blob:nonsense", false},
      {portal("/5f3c"), false},
  };
  for (const TextCase& c : cases) {
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(is_portal_blob_url(*url), c.expected) << c.url;
  }
}

TEST(ExternalScheme, OnlyWebMailAndTelephone) {
  // mailtox: catches a match by prefix, HTTPS: a comparison that minds upper and lower case.
  const TextCase cases[] = {
      {"http://a.example/", true},          {"HTTPS://a.example/", true},
      {"mailto:someone@example.com", true}, {"tel:+41440000000", true},
      {"ftp://a.example/", false},          {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},       {"data:text/html,x", false},
      {"blob:https://a.example/x", false},  {"about:blank", false},
      {"app://localhost/", false},          {"mailtox:someone@example.com", false},
      {"sms:+41440000000", false},
  };
  for (const TextCase& c : cases) {
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(is_external_scheme(*url), c.expected) << c.url;
  }
}

TEST(AppOriginUrl, TheShellsOwnSchemeOnLocalhostOnly) {
  const TextCase cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost:1234/ball.html?x#y", true},
      {"APP://LOCALHOST/", true},
      {"app://other/index.html", false},
      {"app://localhost.evil.example/", false},
      {"http://localhost/index.html", false},
      {"https://app.localhost/index.html", false},
      {"blob:app://localhost/5f3c", false},
  };
  for (const TextCase& c : cases) {
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(is_app_origin_url(*url), c.expected) << c.url;
  }
}

struct PathCase {
  std::string path;
  std::optional<std::string> url;  // none: refused
};

TEST(PortalPageUrl, BuildsPortalAddressesAndRefusesEverythingElse) {
  // A path must begin with exactly one slash: //evil.example/x names another host, and browsers
  // read a backslash as a slash. U+00A0 is the first character past the refused control range that
  // ends at U+009F, so it is accepted and encoded. The case with a zero byte passes its length of
  // 4, since the string would otherwise end at "/a", a valid path.
  const PathCase cases[] = {
      {"/profile#desktop-app", portal("/profile#desktop-app")},
      {"/files?organization=7&path=a%2Fb", portal("/files?organization=7&path=a%2Fb")},
      {"/", portal("/")},
      {"/a/../b", portal("/b")},
      {"/../../etc", portal("/etc")},
      {"/suche?q=M\xC3\xBCller", portal("/suche?q=M%C3%BCller")},
      {"/nbsp\xC2\xA0", portal("/nbsp%C2%A0")},
      {"", std::nullopt},
      {"profile", std::nullopt},
      {"https://evil.example/", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"/\\evil.example/x", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a\tb", std::nullopt},
      {"/a\nb", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
      {"/a\x7f", std::nullopt},
      {"/a\xC2\x85", std::nullopt},  // U+0085
      {"/a\xC2\x9F", std::nullopt},  // U+009F
      {"/a\xFF", std::nullopt},      // no UTF-8
      {"/a\xC1\x9C", std::nullopt},  // an overlong backslash
  };
  for (const PathCase& c : cases) {
    const auto url = portal_page_url(c.path);
    if (!c.url) {
      // The streamed text is evaluated only when the expectation fails, that is, when there is a
      // value to read.
      EXPECT_FALSE(url.has_value()) << c.path << " gave " << url->text();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.path;
    EXPECT_EQ(url->text(), *c.url) << c.path;
    EXPECT_TRUE(is_portal_url(*url)) << c.path;
  }

  const auto profile = portal_page_url("/profile#desktop-app");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->path, "/profile");
  EXPECT_EQ(profile->fragment, "desktop-app");
}

TEST(PortalPageUrl, AcceptsUpTo2048Bytes) {
  // One slash and 2047 letters make exactly 2048 bytes; one letter more gives 2049 and is refused.
  const std::string longest = "/" + std::string(2047, 'a');
  const auto accepted = portal_page_url(longest);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->path, longest);
  EXPECT_FALSE(portal_page_url(longest + "a").has_value());
}

}  // namespace
}  // namespace diver::navigation
