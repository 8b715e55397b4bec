/*
 * Fixes what parse_url accepts, how it normalises and splits an address, and how resolve_url
 * applies a reference to a base. The tables pair an input with the normalised text or with nothing
 * for a refusal, and a failure prints the error that the result carries. Each accepted address is
 * parsed a second time from its own text and must give an equal value, so normalising has to be
 * stable.
 */
#include "navigation/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace diver::navigation {
namespace {

// Serves parsing and resolving alike; when resolving, input is the reference and the base is fixed
// in the test.
struct ParseCase {
  std::string input;
  std::optional<std::string> text;  // none: refused
};

TEST(ParseUrl, ReadsWhatBrowsersReadAndRefusesWhatTheyMightReadDifferently) {
  // Scheme and host become lower case, a default or empty port disappears and an empty path
  // becomes a slash. Dot segments fold even when encoded: in /a/%2E%2e/c/. the encoded pair
  // removes a and the last dot leaves a slash, giving /c/. Opaque addresses such as tel: and data:
  // keep their spaces. A backslash is refused in the path but kept in the query.
  const ParseCase cases[] = {
      {"https://Portal.Example.COM/a/b?x=1#f", "https://portal.example.com/a/b?x=1#f"},
      {"HTTPS://h.example:443", "https://h.example/"},
      {"https://h.example:8443/x", "https://h.example:8443/x"},
      {"https://h.example:/x", "https://h.example/x"},
      {"https://user:pw@h.example/x", "https://user:pw@h.example/x"},
      {"https://[::1]:8080/x", "https://[::1]:8080/x"},
      {"https://h.example/a/./b/../c", "https://h.example/a/c"},
      {"https://h.example/a/%2E%2e/c/.", "https://h.example/c/"},
      {"https://h.example/../../x", "https://h.example/x"},
      {"https://h.example/\xC3\xA4 b\"<>`{}", "https://h.example/%C3%A4%20b%22%3C%3E%60%7B%7D"},
      {"https://h.example/?q=a b'\\", "https://h.example/?q=a%20b%27\\"},
      {"https://h.example/#a b", "https://h.example/#a%20b"},
      {"app://localhost/index.html", "app://localhost/index.html"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"blob:https://h.example/5f3c-11", "blob:https://h.example/5f3c-11"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"tel:+41 44 000", "tel:+41 44 000"},
      {"about:blank", "about:blank"},
      {"data:text/plain,hi there", "data:text/plain,hi there"},
      {"", std::nullopt},
      {"/relative/path", std::nullopt},
      {"no scheme here", std::nullopt},
      {"1http://h.example/", std::nullopt},
      {"https:h.example/x", std::nullopt},
      {"https:///x", std::nullopt},
      {"https://h.example\\@evil.example/", std::nullopt},
      {"https://h.example/a\\b", std::nullopt},
      {"https://h.example/\tx", std::nullopt},
      {"https://h.example/x\n", std::nullopt},
      {"https://h.example/\x7f", std::nullopt},
      {" https://h.example/", std::nullopt},
      {"https://h.example/ ", std::nullopt},
      {"https://h.example:99999/", std::nullopt},
      {"https://h.example:8o/", std::nullopt},
      {"https://h.example:1:2/", std::nullopt},
      {"https://h\xC3\xA9.example/", std::nullopt},
      {"https://h%2eexample/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"foo:/.//x", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    const auto url = parse_url(c.input);
    if (!c.text) {
      EXPECT_FALSE(url.has_value()) << c.input << " read as " << url->text();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->text(), *c.text) << c.input;
    const auto again = parse_url(url->text());
    ASSERT_TRUE(again.has_value()) << url->text();
    EXPECT_EQ(*again, *url) << c.input;
  }
}

TEST(ParseUrl, SplitsComponentsAndOrigins) {
  // All components are present, so a mix-up between them would show. The delimiters are not
  // stored: the query is q, not ?q.
  const auto https = parse_url("https://u@H.example:8443/p?q#f");
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ(https->scheme, "https");
  EXPECT_EQ(https->userinfo, "u");
  EXPECT_EQ(https->host, "h.example");
  EXPECT_EQ(https->port, 8443);
  EXPECT_EQ(https->path, "/p");
  EXPECT_EQ(https->query, "q");
  EXPECT_EQ(https->fragment, "f");
  EXPECT_EQ(https->origin(), (shell::Origin{"https", "h.example", 8443}));
  // No port is written here, so the origin takes the default of its scheme.
  EXPECT_EQ(parse_url("http://h.example/")->origin(), (shell::Origin{"http", "h.example", 80}));

  // An opaque address has a path but no host and no origin of its own.
  const auto blob = parse_url("blob:https://h.example/id?x#y");
  ASSERT_TRUE(blob.has_value());
  EXPECT_FALSE(blob->has_authority);
  // The query still splits off at the question mark. The inner https address remains plain path
  // text and needs a parse of its own before its origin is known.
  EXPECT_EQ(blob->path, "https://h.example/id");
  EXPECT_EQ(blob->host, "");
  EXPECT_EQ(blob->origin(), std::nullopt);
}

TEST(ResolveUrl, ResolvesReferencesAsLinksResolve) {
  const auto base = parse_url("https://h.example/a/b?q#f");
  ASSERT_TRUE(base.has_value());
  // The start of the reference decides how much of the base survives: c replaces the last segment,
  // ?n keeps the path, #g keeps the query as well, and an empty reference drops only the fragment.
  // Two slashes replace the host, a scheme replaces everything. Surplus ../ steps stop at the
  // root.
  const ParseCase cases[] = {
      {"/x?y#z", "https://h.example/x?y#z"},
      {"/profile#desktop-app", "https://h.example/profile#desktop-app"},
      {"c", "https://h.example/a/c"},
      {"../c", "https://h.example/c"},
      {"../../../c", "https://h.example/c"},
      {"?n", "https://h.example/a/b?n"},
      {"#g", "https://h.example/a/b?q#g"},
      {"", "https://h.example/a/b?q"},
      {"//other.example/p", "https://other.example/p"},
      {"mailto:x@y.example", "mailto:x@y.example"},
      {"/\\evil.example/", std::nullopt},
      {"/a\tb", std::nullopt},
      {" /x", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    const auto url = resolve_url(*base, c.input);
    if (!c.text) {
      EXPECT_FALSE(url.has_value()) << c.input << " resolved to " << url->text();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->text(), *c.text) << c.input;
  }

  // A mailto address has no hierarchy, so there is nothing to resolve a path against.
  const auto opaque = parse_url("mailto:x@y.example");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(resolve_url(*opaque, "/a").has_value());
}

}  // namespace
}  // namespace diver::navigation
