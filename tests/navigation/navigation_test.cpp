/*
 * Checks where pages may go, on a fake backend that plays the page's part: it navigates, asks for
 * windows, downloads and requests permissions. Each window is opened with the hooks of its kind,
 * and those hooks decide whether an address loads, goes to the system's handler, becomes a viewer
 * window or is dropped. Hand-overs pass through one list of recent opens kept in the app's state,
 * so the limit is shared by the windows. The fake opener records what was handed out, and the
 * tests wait for it before comparing.
 */
#include "navigation/navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "context/app_config.h"
#include "logging/log.h"
#include "navigation/portal.h"
#include "platform/fake/fake_opener.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::navigation {
namespace {

using namespace std::chrono_literals;
using shell::PermissionAnswer;
using shell::PermissionKind;

// Builds addresses from the configured origin, so the tests hold whatever portal is set. `path`
// has to bring its own leading slash.
std::string portal(std::string_view path) {
  return context::portal_origin().to_string() + std::string(path);
}

// Used on both sides of a comparison, so that the order in which hand-overs reach the opener does
// not matter.
std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A text that does not parse fails the test without stopping it and yields an empty `Url`.
Url url_of(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

class NavigationTest : public ::testing::Test {
 protected:
  // The fake app already hands outside addresses to its own fake opener.
  NavigationTest() = default;

  shell::App& app() { return fake_app_.app(); }
  shell::FakeBackend& fake() { return fake_app_.fake(); }

  // `kind` selects the rules through the hooks; the label does not, so a test has to pair the two
  // sensibly.
  shell::Window open(const std::string& label, const std::string& url, WindowKind kind) {
    shell::WindowOptions options;
    options.label = label;
    options.url = shell::WebviewUrl::external(url);
    auto window = app().create_window(std::move(options), webview_hooks(kind));
    EXPECT_TRUE(window.has_value()) << label;
    return *window;
  }

  std::string url_in(const std::string& label) {
    const auto window = fake().window(label);
    return window ? window->url : std::string("(no window)");
  }

  // How many hand-overs to the system's handler count against the limit right now.
  std::size_t recent_opens() {
    auto state = navigation_state(app());
    // The list is guarded by its own mutex, which must be held even for reading its size.
    std::lock_guard lock(state->opens_mutex);
    return state->recent_external_opens.size();
  }

  testing::FakeApp fake_app_;
  // Initialised from `fake_app_`, so it has to stay declared after it: members are built in the
  // order of their declaration.
  std::shared_ptr<platform::FakeOpener> opener_ = fake_app_.opener_handle();
};

// With both flags false the address is refused silently: it neither loads nor reaches the system's
// handler.
struct NavigationCase {
  std::string label;
  std::string url;
  bool loads;
  bool handed_out;
};

TEST_F(NavigationTest, EachWindowKeepsToItsRulesAndARefusedPageStays) {
  open("main", portal("/"), WindowKind::Main);
  open("ball", "app://localhost/ball.html", WindowKind::AppPage);
  open("files", "app://localhost/files.html", WindowKind::FileManager);
  open("viewer-0", portal("/doc"), WindowKind::Viewer);
  // The same address fares differently by window: a mailto link leaves from `main` but not from
  // `files`, and `ball` hands out nothing. Only four rows are handed out; with the clock standing
  // still, more than five would run into the limit on external opens and fail for that reason.
  const NavigationCase cases[] = {
      {"main", "https://other.example/a", false, true},
      {"main", "mailto:someone@example.com", false, true},
      {"main", "file:///etc/passwd", false, false},
      {"main", "about:blank", true, false},
      {"main", portal("/next"), true, false},
      {"main", "blob:" + portal("/5f3c"), true, false},
      {"main", "not an address", false, false},
      {"ball", "app://localhost/ball-menu.html", true, false},
      {"ball", "about:blank", true, false},
      {"ball", portal("/"), false, false},
      {"ball", "https://other.example/", false, false},
      {"files", "https://other.example/b", false, true},
      {"files", "mailto:someone@example.com", false, false},
      {"viewer-0", "app://localhost/index.html", false, false},
      {"viewer-0", portal("/doc/2"), true, false},
      {"viewer-0", "https://other.example/c", false, true},
  };
  std::vector<std::string> expected_out;
  for (const NavigationCase& c : cases) {
    // Remembered because a refused navigation must leave the window on the page it had, which may
    // come from an earlier row.
    const std::string before = url_in(c.label);
    EXPECT_EQ(fake().page_navigates(c.label, c.url), c.loads) << c.label << " -> " << c.url;
    EXPECT_EQ(url_in(c.label), c.loads ? c.url : before) << c.label << " -> " << c.url;
    if (c.handed_out) expected_out.push_back(c.url);
    EXPECT_EQ(recent_opens(), expected_out.size()) << c.label << " -> " << c.url;
  }
  ASSERT_TRUE(opener_->wait_for(expected_out.size()));
  EXPECT_EQ(sorted(opener_->opened()), sorted(expected_out));
  EXPECT_EQ(app().window_labels().size(), 4u);
}

TEST_F(NavigationTest, NewWindowRequestsNeverOpenAWindowOfTheirOwn) {
  open("main", portal("/"), WindowKind::Main);
  open("ball", "app://localhost/ball.html", WindowKind::AppPage);
  open("files", "app://localhost/files.html", WindowKind::FileManager);
  // From `files` even a portal address goes to the system's handler. A portal address from `main`
  // is left out, since it would open a viewer and break the count of three windows.
  const NavigationCase cases[] = {
      {"main", "https://other.example/a", false, true},
      {"main", "mailto:someone@example.com", false, true},
      {"main", "blob:" + portal("/5f3c"), false, false},
      {"main", "app://localhost/index.html", false, false},
      {"ball", portal("/doc"), false, false},
      {"ball", "https://other.example/b", false, false},
      {"files", "https://other.example/c", false, true},
      {"files", portal("/doc"), false, true},
      {"files", "mailto:someone@example.com", false, false},
  };
  std::vector<std::string> expected_out;
  for (const NavigationCase& c : cases) {
    fake().page_opens_window(c.label, c.url);
    // A viewer is created by work queued on the main thread, so an unwanted window would show up
    // only after this pump.
    fake().pump();
    EXPECT_EQ(app().window_labels().size(), 3u) << c.label << " -> " << c.url;
    if (c.handed_out) expected_out.push_back(c.url);
    EXPECT_EQ(recent_opens(), expected_out.size()) << c.label << " -> " << c.url;
  }
  ASSERT_TRUE(opener_->wait_for(expected_out.size()));
  EXPECT_EQ(sorted(opener_->opened()), sorted(expected_out));
}

TEST_F(NavigationTest, PortalPagesAskingForAWindowGetNumberedViewers) {
  open("main", portal("/"), WindowKind::Main);
  // Numbers start at 1 and are shared: the viewer opened from `viewer-1` below becomes `viewer-2`.
  fake().page_opens_window("main", portal("/doc/1"));
  fake().pump();
  const auto first = fake().window("viewer-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->url, portal("/doc/1"));
  EXPECT_EQ(first->title, "Diver");
  EXPECT_EQ(first->size, (shell::PhysicalSize{1100, 800}));
  EXPECT_EQ(first->min_size, (shell::PhysicalSize{480, 360}));
  EXPECT_FALSE(first->options.drag_drop_enabled);
  EXPECT_TRUE(first->visible);
  EXPECT_TRUE(first->decorations);
  EXPECT_TRUE(first->resizable);

  // A viewer carries the viewer's own handlers: it opens further viewers and refuses our pages.
  fake().page_opens_window("viewer-1", portal("/doc/2"));
  fake().pump();
  const auto second = fake().window("viewer-2");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->url, portal("/doc/2"));
  // These three calls show that the new viewer got working hooks: the app's own page is refused, a
  // blob of the portal may be downloaded and a file from another site may not.
  EXPECT_FALSE(fake().page_navigates("viewer-2", "app://localhost/index.html"));
  EXPECT_TRUE(fake().page_downloads("viewer-2", "blob:" + portal("/5f3c")));
  EXPECT_FALSE(fake().page_downloads("viewer-2", "https://other.example/f"));
  EXPECT_EQ(app().window_labels(), (std::vector<std::string>{"main", "viewer-1", "viewer-2"}));
}

// The address is checked again at creation, whatever the caller decided before. The rejected
// request uses up no number, as the next viewer is still `viewer-1`.
TEST_F(NavigationTest, AViewerRequestThatIsNoLongerAPortalAddressIsDropped) {
  open_viewer_window(app(), url_of("https://other.example/doc"));
  EXPECT_EQ(app().window_labels(), std::vector<std::string>{});
  open_viewer_window(app(), url_of(portal("/doc")));
  EXPECT_TRUE(fake().window("viewer-1").has_value());
}

// The logger goes in the destructor's body, which runs before `dir_` is destroyed, so the log is
// closed off before its folder disappears.
class NavigationLogTest : public NavigationTest {
 protected:
  NavigationLogTest() { EXPECT_TRUE(log::install_file_logger({.folder = dir_.path()})); }
  ~NavigationLogTest() override { log::uninstall_logger(); }
  std::string log_text() const { return testing::read_file(dir_ / "desktop.log"); }

  testing::TempDir dir_;
};

// Here the number is taken before the creation is tried, so the failed attempt uses up 1 and the
// next window is `viewer-2`.
TEST_F(NavigationLogTest, AViewerThatCannotBeCreatedIsLoggedAndItsNumberNotReused) {
  open("main", portal("/"), WindowKind::Main);
  fake().set_failure("create_window", "no display");
  fake().page_opens_window("main", portal("/doc/1"));
  fake().pump();
  EXPECT_NE(log_text().find("[zuvevu_ravud_desktop_lib::windows][WARN] [desktop] viewer window "
                            "failed: no display\n"),
            std::string::npos)
      << log_text();
  fake().set_failure("create_window", std::nullopt);
  fake().page_opens_window("main", portal("/doc/2"));
  fake().pump();
  EXPECT_EQ(app().window_labels(), (std::vector<std::string>{"main", "viewer-2"}));
}

TEST_F(NavigationLogTest, AFailedHandOverIsLoggedWithSchemeAndHostOnly) {
  struct Case {
    std::string url;
    std::string line;
  };
  // Path, query and mail address may hold private data, so each row hides the word "secret" there
  // and the log must not contain it. A mailto address has no host, and a dash takes its place.
  const Case cases[] = {
      {"https://other.example/secret?token=1",
       "[zuvevu_ravud_desktop_lib::navigation][WARN] [desktop] could not open a https link to "
       "other.example: no handler\n"},
      {"mailto:secret@example.com",
       "[zuvevu_ravud_desktop_lib::navigation][WARN] [desktop] could not open a mailto link to "
       "-: no handler\n"},
  };
  opener_->set_failure("no handler");
  for (const Case& c : cases) {
    open_external_url(app(), url_of(c.url));
    EXPECT_NE(log_text().find(c.line), std::string::npos) << log_text();
  }
  EXPECT_EQ(log_text().find("secret"), std::string::npos) << log_text();
  // The fake opener records an address even when it is set to fail, so two entries show that both
  // were tried.
  EXPECT_EQ(opener_->opened().size(), 2u);
}

TEST_F(NavigationTest, AtMostFiveExternalOpensInTenSecondsFromAllWindows) {
  open("main", portal("/"), WindowKind::Main);
  open("files", "app://localhost/files.html", WindowKind::FileManager);
  auto site = [](int n) { return "https://site.example/" + std::to_string(n); };
  for (int n = 1; n <= 5; ++n) {
    // Even numbers come from `files` and odd ones from `main`, so the fifth is reached only when
    // both count towards one limit.
    EXPECT_FALSE(fake().page_navigates(n % 2 == 0 ? "files" : "main", site(n)));
  }
  EXPECT_EQ(recent_opens(), 5u);
  fake().page_opens_window("main", site(6));  // over the limit: dropped
  EXPECT_EQ(recent_opens(), 5u);
  fake().fake_clock().advance(10s);
  // An entry leaves the list only when it is older than 10 s, so at exactly 10 s the five still
  // fill it and number 7 is dropped.
  fake().page_navigates("files", site(7));  // the oldest is exactly 10 s old and still counts
  EXPECT_EQ(recent_opens(), 5u);
  fake().fake_clock().advance(1ms);
  fake().page_navigates("main", site(8));  // now the first five are older than 10 s
  // The five old entries are gone and only number 8 is left. Dropped requests 6 and 7 were not
  // recorded, or they would still count here.
  EXPECT_EQ(recent_opens(), 1u);
  ASSERT_TRUE(opener_->wait_for(6));
  // Eight requests less the two dropped make the six waited for above.
  EXPECT_EQ(sorted(opener_->opened()),
            sorted({site(1), site(2), site(3), site(4), site(5), site(8)}));
}

TEST_F(NavigationTest, DownloadsOnlyFromThePortalItsBlobsAndData) {
  open("main", portal("/"), WindowKind::Main);
  const std::string portal_host = context::portal_origin().host;
  struct Case {
    std::string url;
    bool allowed;
  };
  // The whole origin has to match: http instead of https fails, and so does a host that merely
  // begins with the portal's name. A blob is judged by the origin inside its address, so one from
  // another site is refused.
  const Case cases[] = {
      {portal("/files/report.pdf"), true},
      {"blob:" + portal("/5f3c-11"), true},
      {"data:text/plain;base64,aGk=", true},
      {"https://other.example/report.pdf", false},
      {"http://" + portal_host + "/report.pdf", false},
      {"https://" + portal_host + ".evil.example/report.pdf", false},
      {"blob:https://other.example/5f3c", false},
      {"app://localhost/index.html", false},
      {"not an address", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fake().page_downloads("main", c.url), c.allowed) << c.url;
  }
}

TEST_F(NavigationTest, TheMainWindowGrantsCaptureToPortalPagesOnly) {
  const auto main = open("main", portal("/"), WindowKind::Main);
  struct Case {
    std::string page;
    PermissionKind kind;
    PermissionAnswer answer;
  };
  // The page is judged before the kind: off the portal even geolocation is denied, while on the
  // portal only camera and microphone are granted and the rest is left to the default.
  const Case cases[] = {
      {portal("/call"), PermissionKind::Camera, PermissionAnswer::Grant},
      {portal("/call"), PermissionKind::Microphone, PermissionAnswer::Grant},
      {portal("/call"), PermissionKind::Geolocation, PermissionAnswer::Default},
      {portal("/call"), PermissionKind::Notifications, PermissionAnswer::Default},
      {portal("/call"), PermissionKind::Clipboard, PermissionAnswer::Default},
      {portal("/call"), PermissionKind::Other, PermissionAnswer::Default},
      {"https://other.example/", PermissionKind::Camera, PermissionAnswer::Deny},
      {"https://other.example/", PermissionKind::Geolocation, PermissionAnswer::Deny},
      {"app://localhost/index.html", PermissionKind::Microphone, PermissionAnswer::Deny},
      {"http://" + context::portal_origin().host + "/", PermissionKind::Camera,
       PermissionAnswer::Deny},
  };
  for (const Case& c : cases) {
    // The program itself navigates here, so the window can sit on pages that its own rules would
    // refuse to a page, and the answer depends on the current address.
    ASSERT_TRUE(main.navigate(c.page).has_value());
    EXPECT_EQ(fake().page_requests_permission("main", c.kind), c.answer) << c.page;
  }
  ASSERT_TRUE(main.navigate(portal("/call")).has_value());
  // When the current address cannot be read, the page cannot be shown to be the portal's, so the
  // same request that was granted above is denied.
  fake().set_failure("url", "web view gone");
  EXPECT_EQ(fake().page_requests_permission("main", PermissionKind::Camera),
            PermissionAnswer::Deny);
}

TEST_F(NavigationTest, NavigateWebviewLoadsTheAddressOrGivesTheShellsError) {
  const auto main = open("main", "app://localhost/index.html", WindowKind::Main);
  const auto profile = portal_page_url("/profile#desktop-app");
  ASSERT_TRUE(profile.has_value());
  ASSERT_TRUE(navigate_webview(main, *profile).has_value());
  EXPECT_EQ(url_in("main"), portal("/profile#desktop-app"));
  // The shell's text has to come back unchanged, with nothing added by `navigate_webview`.
  fake().set_failure("navigate", "the event loop is gone");
  const auto failed = navigate_webview(main, *profile);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the event loop is gone");
}

}  // namespace
}  // namespace diver::navigation
