/*
 * Checks the policy that decides what becomes of an address, depending on the kind of window that
 * navigates to it or asks for a new window on it. A single table holds both verdicts for each pair
 * of window kind and address; the loop parses the address and compares the row with
 * classify_navigation and classify_url. PrintTo and kind_name exist so that a failure reads as
 * words instead of enum numbers.
 */
#include "navigation/rules.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "context/app_config.h"

namespace diver::navigation {

// GoogleTest finds this function through the namespace of its argument, so it stays outside the
// unnamed namespace below.
void PrintTo(NavigationDecision decision, std::ostream* out) {
  // Indexed by the enum's numeric value: the names have to follow the order of the enumerators,
  // and a new decision needs its entry here.
  constexpr std::string_view kNames[] = {"Allow", "OpenViewer", "OpenExternal", "Refuse"};
  *out << kNames[static_cast<std::size_t>(decision)];
}

namespace {

std::string portal(std::string_view path) {
  return context::portal_origin().to_string() + std::string(path);
}

using D = NavigationDecision;
using K = WindowKind;

// No row expects Allow for a new window: such a request ends in a viewer, outside the program or
// nowhere. Where navigation is allowed, the second verdict is OpenViewer or Refuse; in the other
// rows both verdicts agree.
struct RuleCase {
  K kind;
  std::string url;
  D navigation;  // classify_navigation
  D new_window;  // classify_url
};

// Without a default label, compilers that warn about unhandled enumerators point here when a
// window kind is added.
std::string_view kind_name(K kind) {
  switch (kind) {
    case K::Main:
      return "main";
    case K::AppPage:
      return "app page";
    case K::Viewer:
      return "viewer";
    case K::FileManager:
      return "file manager";
  }
  return "?";
}

TEST(NavigationRules, EachWindowKindKeepsToItsAddresses) {
  const std::string portal_host = context::portal_origin().host;
  const RuleCase cases[] = {
      // The portal window: the portal loads, portal pages asking for a window get a viewer,
      // web, mail and telephone addresses go outside, the rest is refused.
      {K::Main, portal("/start"), D::Allow, D::OpenViewer},
      {K::Main, "blob:" + portal("/5f3c"), D::Allow, D::Refuse},
      {K::Main, "https://other.example/a", D::OpenExternal, D::OpenExternal},
      {K::Main, fmt::format("http://{}/", portal_host), D::OpenExternal, D::OpenExternal},
      {K::Main, fmt::format("https://{}.evil.example/", portal_host), D::OpenExternal,
       D::OpenExternal},
      {K::Main, "mailto:someone@example.com", D::OpenExternal, D::OpenExternal},
      {K::Main, "tel:+41440000000", D::OpenExternal, D::OpenExternal},
      {K::Main, "file:///etc/passwd", D::Refuse, D::Refuse},
      {K::Main, "javascript:alert(1)", D::Refuse, D::Refuse},
      {K::Main, "data:text/html,x", D::Refuse, D::Refuse},
      {K::Main, "blob:https://other.example/5f3c", D::Refuse, D::Refuse},
      {K::Main, "about:blank", D::Allow, D::Refuse},
      {K::Main, "app://localhost/index.html", D::Allow, D::Refuse},
      {K::Main, "http://localhost/index.html", D::OpenExternal, D::OpenExternal},
      // Viewers show portal pages only: the program's own pages are refused there.
      {K::Viewer, portal("/doc/1"), D::Allow, D::OpenViewer},
      {K::Viewer, "blob:" + portal("/5f3c"), D::Allow, D::Refuse},
      {K::Viewer, "app://localhost/index.html", D::Refuse, D::Refuse},
      {K::Viewer, "about:blank", D::Allow, D::Refuse},
      {K::Viewer, "https://other.example/", D::OpenExternal, D::OpenExternal},
      {K::Viewer, "mailto:someone@example.com", D::OpenExternal, D::OpenExternal},
      {K::Viewer, "file:///etc/passwd", D::Refuse, D::Refuse},
      // The ball windows and the update window: their own pages and about: only.
      {K::AppPage, "app://localhost/ball.html", D::Allow, D::Refuse},
      {K::AppPage, "about:blank", D::Allow, D::Refuse},
      {K::AppPage, portal("/"), D::Refuse, D::Refuse},
      {K::AppPage, "https://other.example/", D::Refuse, D::Refuse},
      {K::AppPage, "mailto:someone@example.com", D::Refuse, D::Refuse},
      // The file manager: web addresses go to the browser, nothing else leaves.
      {K::FileManager, "app://localhost/files.html", D::Allow, D::Refuse},
      {K::FileManager, "about:blank", D::Allow, D::Refuse},
      {K::FileManager, "https://other.example/", D::OpenExternal, D::OpenExternal},
      {K::FileManager, "http://other.example/", D::OpenExternal, D::OpenExternal},
      {K::FileManager, portal("/"), D::OpenExternal, D::OpenExternal},
      {K::FileManager, "mailto:someone@example.com", D::Refuse, D::Refuse},
      {K::FileManager, "tel:+41440000000", D::Refuse, D::Refuse},
      {K::FileManager, "file:///home", D::Refuse, D::Refuse},
  };
  for (const RuleCase& c : cases) {
    const auto url = parse_url(c.url);
    // Both classifiers take the parsed address, so a row that does not parse ends the test here.
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(classify_navigation(*url, c.kind), c.navigation)
        << kind_name(c.kind) << " navigates to " << c.url;
    EXPECT_EQ(classify_url(*url, c.kind), c.new_window)
        << kind_name(c.kind) << " opens a window on " << c.url;
  }
}

}  // namespace
}  // namespace diver::navigation
