/*
 * Checks how serve_app_request turns an address into a status, a content type, headers and a body
 * from a page table, and how csp_with_script_hashes extends a policy. The serving tests build the
 * same small site with make_site and take a table from it. Bodies are compared with the table's
 * own bytes, so page texts are written down once. An address that matches nothing is expected to
 * give the start page with status 200. Errors come from an empty table or from an entry whose
 * stored stream was cut short.
 */
#include <gtest/gtest.h>

#include "context/page_table.h"
#include "fixture_table.h"

namespace diver::context {
namespace {

using testing::FixtureFile;
using testing::FixtureTable;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";
// script-src stands between two other directives, so the policy test can tell an insertion at the
// end of that directive from one at the end of the whole text.
constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'";

// The second argument holds the hashes sent with each page, the third adds more for single paths,
// here /ball.html. The entries give each fallback something to find: /ball exists only with its
// suffix, /docs only as a folder with an index, and one name holds a space.
FixtureTable make_site() {
  return FixtureTable(
      {
          {"/index.html", "<!doctype html><title>start</title>"},
          {"/ball.html", "<!doctype html><title>ball</title>"},
          {"/docs/index.html", "<!doctype html><title>docs</title>"},
          {"/a b.html", "<!doctype html><title>space</title>"},
          {"/assets/app.js", "console.log('app');"},
          {"/assets/app.css", "body{}"},
      },
      {"'sha256-AAA='", "'sha256-BBB='"}, {{"/ball.html", {"'sha256-ballinline='"}}});
}

// Gives the first header of exactly this spelling, or null. The pointer leads into the response's
// own list, so the response must be a variable that outlives it.
const std::pair<std::string, std::string>* find_header(const shell::AssetResponse& response,
                                                       std::string_view name) {
  for (const auto& header : response.headers) {
    if (header.first == name) return &header;
  }
  return nullptr;
}

struct ServeCase {
  std::string uri;
  std::string served;  // path of the entry whose bytes come back
  std::string content_type;
};

TEST(ServeAppRequest, ResolvesPathsThroughTheFallbacks) {
  FixtureTable site = make_site();
  const PageTable table = site.table();
  const ServeCase cases[] = {
      {"app://localhost/", "/index.html", "text/html"},
      {"app://localhost", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"app://localhost/index.html", "/index.html", "text/html"},
      {"app://localhost/ball", "/ball.html", "text/html"},
      {"app://localhost/ball/", "/ball.html", "text/html"},
      {"app://localhost/ball.html?x=1#top", "/ball.html", "text/html"},
      {"app://localhost/docs", "/docs/index.html", "text/html"},
      {"app://localhost/docs/", "/docs/index.html", "text/html"},
      {"app://localhost/assets/app.js", "/assets/app.js", "text/javascript"},
      {"app://localhost/assets/app.css?v=2", "/assets/app.css", "text/css"},
      // An unknown script is answered with the start page, as HTML.
      {"app://localhost/assets/missing.js", "/index.html", "text/html"},
      // Percent-decoding, including an encoded slash; broken escapes stay literal.
      {"app://localhost/a%20b.html", "/a b.html", "text/html"},
      {"app://localhost/a%20b", "/a b.html", "text/html"},
      {"app://localhost/assets%2Fapp.js", "/assets/app.js", "text/javascript"},
      {"app://localhost/%zzball", "/index.html", "text/html"},
      {"app://localhost/ball%", "/index.html", "text/html"},
      // Dot segments are never resolved: only exact table paths match.
      {"app://localhost/assets/../ball.html", "/index.html", "text/html"},
      {"app://localhost/%2e%2e/%2E%2E/etc/passwd", "/index.html", "text/html"},
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.uri);
    const shell::AssetResponse response = serve_app_request(table, c.uri, kCsp);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.content_type);
    // A served path missing from the site would leave this empty, and reading it below would be
    // undefined, so the test stops here instead.
    const auto expected = table.get(c.served);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(response.body, std::string(expected->begin(), expected->end()));
  }
}

TEST(ServeAppRequest, SendsThePolicyWithThePageHashesOnHtmlOnly) {
  FixtureTable site = make_site();
  const PageTable table = site.table();

  const auto start = serve_app_request(table, "app://localhost/", kCsp);
  const auto* policy = find_header(start, "Content-Security-Policy");
  ASSERT_NE(policy, nullptr);
  // The hashes go before the semicolon that ends script-src, and style-src stays behind them
  // unchanged.
  EXPECT_EQ(policy->second,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self'");

  // A page with its own list gets the table's hashes first, then its own.
  const auto ball = serve_app_request(table, "app://localhost/ball", kCsp);
  policy = find_header(ball, "Content-Security-Policy");
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->second,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB=' "
            "'sha256-ballinline='; style-src 'self'");

  // Scripts and styles carry no headers at all, which is stricter than lacking the policy.
  for (const char* uri : {"app://localhost/assets/app.js", "app://localhost/assets/app.css"}) {
    SCOPED_TRACE(uri);
    const auto response = serve_app_request(table, uri, kCsp);
    EXPECT_EQ(find_header(response, "Content-Security-Policy"), nullptr);
    EXPECT_TRUE(response.headers.empty());
  }
}

TEST(ServeAppRequest, EmptyTableAndDamagedEntryAreErrorsNotPages) {
  // Without a single entry there is no start page to fall back to, hence 404 rather than 200.
  const auto missing = serve_app_request(PageTable{}, "app://localhost/", kCsp);
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());

  FixtureTable site = make_site();
  // A span keeps the length it was made with, so the spans are refreshed after the cut and before
  // the table is taken.
  site.stream_of("/index.html").resize(3);
  site.refresh_spans();
  // The address is unknown, so the lookup falls back to /index.html, the damaged entry. The
  // failure must show as 500 and not as a broken page, and without a policy header.
  const auto damaged = serve_app_request(site.table(), "app://localhost/nothing-here", kCsp);
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(damaged.content_type, "text/plain");
  EXPECT_TRUE(damaged.headers.empty());
}

TEST(CspWithScriptHashes, AddsToScriptSrcWhereverItStands) {
  const std::string_view hashes[] = {"'sha256-X='", "'sha256-Y='"};
  struct Case {
    std::string_view csp;
    std::string_view expected;
  };
  // The directive's name has to match as a whole: script-src-elem begins with the same letters but
  // gets nothing. Where script-src is absent it is appended, after "; " or, in an empty policy,
  // without a separator.
  const Case cases[] = {
      {"script-src 'self'", "script-src 'self' 'sha256-X=' 'sha256-Y='"},
      {"default-src 'self'; script-src 'self'; script-src-elem 'none'",
       "default-src 'self'; script-src 'self' 'sha256-X=' 'sha256-Y='; script-src-elem 'none'"},
      {"script-src-elem 'none'", "script-src-elem 'none'; script-src 'sha256-X=' 'sha256-Y='"},
      {"", "script-src 'sha256-X=' 'sha256-Y='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csp);
    EXPECT_EQ(csp_with_script_hashes(c.csp, hashes), c.expected);
  }
  // Without hashes nothing is appended. A script-src with no sources would override default-src
  // and block the scripts that default-src lets through.
  EXPECT_EQ(csp_with_script_hashes("default-src 'self'", {}), "default-src 'self'");
}

}  // namespace
}  // namespace diver::context
