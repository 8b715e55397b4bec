// The portal files pane in the running program: its portal account points at a fake portal on
// loopback with an in-memory credential entry, and a simulated browser follows the sign-in link.
// The page signs in through the real commands and lists the organisation's files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_portal.h"
#include "files/file_manager_window.h"
#include "gui_app.h"
#include "memory_vault.h"
#include "raw_http.h"
#include "support/temp_dir.h"
#include "zuvevu/api.h"
#include "zuvevu/session.h"
#include "zuvevu/zuvevu.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;
using zuvevu_testing::FakePortal;
using zuvevu_testing::json_reply;
using zuvevu_testing::raw_exchange;
using zuvevu_testing::RecordedRequest;
using zuvevu_testing::ScriptedReply;
using zuvevu_testing::token_reply;

// script_portal hands out this id as the user's only organisation. The first test expects it back
// in the page's local storage and in the query of the file listing.
constexpr const char* kOrganization = "3f2a9c4e-1b7d-4e8a-9c3b-5d6e7f8a9b0c";

// The value of `key` in the query of `url`, percent-decoded.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 1;
  // When no further parameter follows, find returns npos; npos minus begin is still longer than
  // the rest, so substr runs to the end of the url.
  const std::string raw = url.substr(begin, url.find('&', begin) - begin);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // An escape is decoded only when two characters follow the percent sign, and those must be hex
    // digits since std::stoi throws on others. In "http%3A%2F%2F", "%3A" yields ":" and i moves by
    // 2 here and 1 in the loop, landing on the next "%". A cut-off "%3" at the end is copied as it
    // stands.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i] == '+' ? ' ' : raw[i];
    }
  }
  return out;
}

// A browser that opens the portal's sign-in page, which sends it straight back to the app's
// loopback address with a code, as a user who is already signed in to the portal would see it.
class SimulatedBrowser {
 public:
  explicit SimulatedBrowser(std::uint16_t portal_port) : portal_port_(portal_port) {}
  // The threads use this object, and destroying a std::thread that was not joined ends the
  // process. The list is walked without the lock, so no call to open may still be running by then.
  ~SimulatedBrowser() {
    for (auto& tab : tabs_) tab.join();
  }
  SimulatedBrowser(const SimulatedBrowser&) = delete;
  SimulatedBrowser& operator=(const SimulatedBrowser&) = delete;

  // Returns at once while a thread of its own follows the address, so the caller is not held up by
  // the round trip. It reports success in every case; a redirect that fails later shows only as a
  // sign-in that does not finish.
  std::expected<void, std::string> open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    tabs_.emplace_back([this, url] { follow(url); });
    return {};
  }

  // Hands out a copy made under the lock, because the program may call open from another thread
  // while the test reads.
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  void follow(const std::string& url) {
    const std::string target = url.substr(url.find('/', std::string("http://").size()));
    auto answer = raw_exchange(
        portal_port_,
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", target,
                    portal_port_),
        nullptr, /*head_only=*/true);
    // Without an answer or a Location header the tab just ends. The test notices through its own
    // timeout and prints pane_report.
    if (!answer) return;
    const auto at = answer->find("\r\nLocation: ");
    if (at == std::string::npos) return;
    // 12 is the length of the searched text, line break and trailing space included, so the value
    // starts right after it and ends before the next line break.
    const std::string location = answer->substr(at + 12, answer->find("\r\n", at + 12) - at - 12);
    const auto colon = location.find(':', 7);
    const auto slash = location.find('/', colon);
    const auto back = static_cast<std::uint16_t>(std::stoi(location.substr(colon + 1)));
    raw_exchange(back, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                                   location.substr(slash), back));
  }

  std::uint16_t portal_port_;
  // Guards opened_ and tabs_ in open and opened.
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread> tabs_;
};

// The portal's answers for one user with one organisation and two files.
void script_portal(FakePortal& portal) {
  portal.handle("/desktop/authorize", [](const RecordedRequest& request) {
    // A HEAD request gets the default reply without a code; the redirect below is for the other
    // methods.
    if (request.method == "HEAD") return ScriptedReply{};
    ScriptedReply reply;
    reply.status = 302;
    // The state goes back as it came, since an OAuth client uses it to match the answer to its own
    // request. Both values are inserted decoded: the redirect address must have no query of its
    // own, and the state no characters that would need escaping.
    reply.headers = {{"Location", query_value(request.target, "redirect_uri") +
                                      "?code=authorization-code-41&state=" +
                                      query_value(request.target, "state")}};
    return reply;
  });
  portal.handle(std::string(zuvevu::kTokenPath), [](const RecordedRequest&) {
    // The first test meets these values again: the access token in the Authorization header of the
    // file listing, the mail address in the pane's footer.
    return token_reply("access-1", "refresh-1", "user-anna", 3600, "anna@muster.ch");
  });
  portal.handle("/api/organizations", [](const RecordedRequest&) {
    // The JSON library reads a braced list of pairs that start with a string as an object and
    // other lists as arrays. The extra pair of braces around the membership makes it an array with
    // one object.
    return json_reply(200, {{"memberships",
                             {{{"organization", {{"id", kOrganization}, {"name", "Muster Bau AG"}}},
                               {"role", "admin"}}}}});
  });
  portal.handle("/api/modules", [](const RecordedRequest&) {
    return json_reply(200, {{"modules", {{{"module_key", "files"}, {"enabled", true}}}}});
  });
  portal.handle("/api/files", [](const RecordedRequest&) {
    // sign_in_from_pane waits for exactly two rows, and the first test expects these names in this
    // order. A file added here has to be added there too.
    return json_reply(200, {{"files",
                             {{{"id", "a1b2c3d4-0000-4000-8000-000000000001"},
                               {"name", "Offerte Umbau.pdf"},
                               {"kind", "file"},
                               {"size_bytes", 482000},
                               {"content_type", "application/pdf"},
                               {"created_at", "2026-12-16T07:40:00Z"}},
                              {{"id", "a1b2c3d4-0000-4000-8000-000000000002"},
                               {"name", "Lageplan.png"},
                               {"kind", "file"},
                               {"size_bytes", 2400000},
                               {"content_type", "image/png"},
                               {"created_at", "2026-12-15T15:02:00Z"}}}}});
  });
}

// Clicks the button of the page whose aria-label is `label`; false when there is none.
bool click_button(WebKitWebView* view, const std::string& label) {
  // The aria-label is tried first, then the visible text. The label is pasted unescaped into a
  // double-quoted and a single-quoted string, so it must contain no quotes. A disabled button
  // counts as absent, which lets callers poll with this function: spin_until stops at the first
  // true, so the button is clicked once.
  auto clicked = run_js(view, fmt::format(R"(
      const button = document.querySelector('button[aria-label="{0}"]') ??
          [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '{0}');
      if (!button || button.disabled) return false;
      button.click();
      return true;)",
                                          label));
  return clicked.has_value() && *clicked == true;
}

// Points the program's portal account at `portal`, with `vault` as its credential entry and
// `browser` as the system browser, before anything has built its client.
void use_portal(const shell::App& app, FakePortal& portal, SimulatedBrowser& browser,
                const std::shared_ptr<zuvevu_testing::MemoryVault>& vault) {
  auto setup = std::make_shared<zuvevu::PortalSetup>();
  setup->origin = portal.origin();
  // Every request for a vault gets the same object, whatever names it passes, so credentials
  // stored through one handle are visible through the next.
  setup->open_vault = [vault](std::string_view, std::string_view)
      -> std::expected<std::shared_ptr<zuvevu::Vault>, std::string> { return vault; };
  // The browser is captured by reference and has to outlive the program run; the tests create it
  // before they start the program.
  setup->open_browser = [&browser](const std::string& url) { return browser.open(url); };
  auto state = app.state<zuvevu::Zuvevu>();
  // The check for a client and the new setup share one lock. A failed assertion here returns from
  // this function only, not from the calling test.
  std::lock_guard lock(state->mutex);
  ASSERT_EQ(state->client, nullptr);
  state->setup = std::move(setup);
}

// How many files the portal pane lists.
int portal_rows(WebKitWebView* view) {
  auto rows = run_js(view, "return document.querySelectorAll('.portal-row').length;");
  // A script that gave no number yields -1, which a caller waiting for two rows treats like any
  // other wrong count.
  return rows.has_value() && rows->is_number_integer() ? rows->get<int>() : -1;
}

// The pane's text, the portal's requests and the browser's addresses, for a failure's message.
std::string pane_report(WebKitWebView* view, FakePortal& portal, SimulatedBrowser& browser) {
  std::string seen =
      js(view, "return document.querySelector('.portal-pane')?.innerText ?? 'no pane';").dump();
  seen += "\nrequests:";
  for (const auto& request : portal.requests()) seen += " " + request.method + " " + request.target;
  for (const auto& url : browser.opened()) seen += " opened " + url;
  return seen;
}

// Opens the portal pane from the toolbar, signs in from it and waits until it lists the
// portal's two files.
bool sign_in_from_pane(WebKitWebView* view, FakePortal& portal, SimulatedBrowser& browser) {
  // The click itself is the condition: finding and clicking the button happen in one script, so
  // the page cannot change in between.
  if (!spin_until([&] { return click_button(view, "Firmenablage"); }, std::chrono::seconds(60))) {
    ADD_FAILURE() << "the toolbar's portal button did not appear";
    return false;
  }
  if (!spin_until([&] { return click_button(view, "Im Browser anmelden"); },
                  std::chrono::seconds(60))) {
    ADD_FAILURE() << "the pane did not offer the sign-in";
    return false;
  }
  // The rows appear only after the whole chain has run: the browser is redirected to the app, the
  // app gets its token, and the page loads the organisation and its files.
  if (!spin_until([&] { return portal_rows(view) == 2; }, std::chrono::seconds(60))) {
    // The report is taken before the cancel click, which may change the pane's text.
    const std::string report = pane_report(view, portal, browser);
    // A sign-in still waiting for the browser would hold the program's exit.
    click_button(view, "Abbrechen");
    ADD_FAILURE() << report;
    return false;
  }
  return true;
}

TEST(FilesPortal, SignsInAgainstTheFakePortalAndListsItsFiles) {
  clear_program_folders();
  const std::filesystem::path folder = test_home() / "Ablage";
  std::filesystem::create_directories(folder);
  diver::testing::write_file(folder / "Angebot.pdf", "%PDF-1.4");

  // The portal is declared before the browser, so it is destroyed after it: the browser's
  // destructor joins its tabs while the portal they talk to still exists. Both outlive the program
  // run below, which refers to them.
  FakePortal portal;
  script_portal(portal);
  SimulatedBrowser browser(portal.port());
  auto vault = std::make_shared<zuvevu_testing::MemoryVault>();

  bool drove = false;
  const int code = run_program_and_drive(
      fmt::format("diver-files-portal-test-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        // Has to come before the window opens, because the page may make the program build its
        // portal client, and use_portal insists that there is none yet.
        use_portal(app, portal, browser, vault);
        ASSERT_TRUE(files::open_file_manager(app, folder.string()));
        WebKitWebView* view = nullptr;
        // The window's web view may not exist right after opening, so the condition fetches it
        // anew on each round and keeps the pointer once it is set.
        ASSERT_TRUE(spin_until([&] { return (view = backend.web_view("files")) != nullptr; },
                               std::chrono::seconds(60)));
        ASSERT_TRUE(sign_in_from_pane(view, portal, browser));

        EXPECT_EQ(js(view,
                     "return [...document.querySelectorAll('.portal-row')].map((row) => "
                     "row.getAttribute('aria-label'));"),
                  json::array({"Offerte Umbau.pdf", "Lageplan.png"}));
        EXPECT_EQ(js(view, "return document.querySelector('.portal-organization').textContent;"),
                  "Muster Bau AG");
        EXPECT_EQ(js(view, "return document.querySelector('.portal-footer span').textContent;"),
                  "Angemeldet als anna@muster.ch");
        EXPECT_EQ(js(view, "return localStorage.getItem('filesSystem.zuvevuOrganization');"),
                  kOrganization);

        const auto opened = browser.opened();
        // One address means one sign-in; a client that started a second one would show up here.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(opened[0].starts_with(portal.origin() + "/desktop/authorize?")) << opened[0];
        // The last listing is checked, so the organisation and the token are those of the request
        // the page made most recently.
        const auto listings = portal.requests_to("/api/files");
        ASSERT_FALSE(listings.empty());
        EXPECT_NE(listings.back().target.find(std::string("organizationId=") + kOrganization),
                  std::string::npos)
            << listings.back().target;
        EXPECT_EQ(listings.back().header("Authorization"),
                  std::optional<std::string>("Bearer access-1"));
      },
      &drove);
  // The assertions above run only inside the callback. If the program ended early with code 0, the
  // test would pass without having checked anything.
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

// The pane closed and opened again lists the files at once, and a PDF stamped in a folder whose
// name holds a backslash (a name character here) gets its stamped copy in that same folder.
TEST(FilesPortal, TheReopenedPaneListsAgainAndAStampedCopyLandsBesideItsOriginal) {
  clear_program_folders();
  // The C++ literal holds a single backslash, so this is one folder named Q1\Q2 below Ablage, not
  // a folder Q2 inside Q1.
  const std::filesystem::path folder = test_home() / "Ablage" / "Q1\\Q2";
  std::filesystem::create_directories(folder);
  diver::testing::write_file(folder / "Vertrag.pdf", red_rectangle_pdf());
  const std::filesystem::path shots = "/tmp/files-portal";

  FakePortal portal;
  script_portal(portal);
  portal.handle("/api/file-stamps", [](const RecordedRequest&) {
    // With a single stamp in the reply, the first one, which the dialog chooses by itself, is
    // known to be this one.
    return json_reply(200, {{"stamps",
                             {{{"id", "123e4567-e89b-12d3-a456-426614174000"},
                               {"name", "Geprüft"},
                               {"title", "GEPRÜFT"},
                               {"subtitle", "QS"},
                               {"color", "red"},
                               {"shape", "rounded"},
                               {"border", "double"},
                               {"dateMode", "none"},
                               {"showName", false},
                               {"imageMode", "none"},
                               {"hasImage", false},
                               {"updatedAt", "2026-03-04"}}}}});
  });
  SimulatedBrowser browser(portal.port());
  auto vault = std::make_shared<zuvevu_testing::MemoryVault>();

  bool drove = false;
  const int code = run_program_and_drive(
      fmt::format("diver-files-portal-stamp-test-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        use_portal(app, portal, browser, vault);
        WebKitWebView* view = open_file_manager_on(app, backend, folder, 1);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(sign_in_from_pane(view, portal, browser));

        ASSERT_TRUE(click_button(view, "Firmenablage schliessen"));
        // Waits until the old pane is gone. Otherwise the row count after reopening could be that
        // of the rows still on the page.
        ASSERT_TRUE(spin_until([&] {
          return js(view, "return document.querySelector('.portal-pane') === null;") == true;
        }));
        ASSERT_TRUE(click_button(view, "Firmenablage"));
        // No sign-in click this time: the two rows have to come from the session that already
        // exists.
        EXPECT_TRUE(spin_until([&] { return portal_rows(view) == 2; }))
            << "the reopened pane listed nothing: " << pane_report(view, portal, browser);
        save_screenshot(view, shots / "pane-reopened.png");

        // The menu event is sent to the item itself, with a position 8 pixels inside its corner,
        // as a right click there would report.
        const json opened = js(view, R"(
            const item = document.querySelector('.file-view .item[aria-label="Vertrag.pdf"]');
            if (item === null) return 'no item';
            const box = item.getBoundingClientRect();
            item.dispatchEvent(new MouseEvent('contextmenu', {
                bubbles: true, cancelable: true, button: 2, clientX: box.x + 8, clientY: box.y + 8}));
            return 'ok';)");
        ASSERT_EQ(opened, "ok");
        ASSERT_TRUE(spin_until([&] {
          return run_js(view, R"(
              const entry = [...document.querySelectorAll('[role=menuitem]')]
                  .find((item) => item.textContent.trim() === 'Stempeln …');
              if (entry === undefined) return false;
              entry.click();
              return true;)")
                     .value_or(json()) == true;
        })) << "the item menu did not offer the stamp";

        // A click on the drawn page places the chosen (first) stamp there.
        const bool placed = spin_until(
            [&] {
              // A round that finds the drawn page but no placed stamp sends the click and returns
              // false; a later round sees the stamp and returns true. The position is the middle
              // of the page in window coordinates: a page 600 wide that starts at 100 is clicked
              // at 400.
              return run_js(view, R"(
                  const page = document.querySelector('.stamp-page');
                  if (page === null || page.querySelector('canvas') === null) return false;
                  if (document.querySelector('.stamp-placed') !== null) return true;
                  const box = page.getBoundingClientRect();
                  const at = {bubbles: true, cancelable: true, button: 0, pointerId: 1,
                              isPrimary: true, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2};
                  page.dispatchEvent(new PointerEvent('pointerdown', at));
                  page.dispatchEvent(new PointerEvent('pointerup', at));
                  return false;)")
                         .value_or(json()) == true;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(placed)
            << js(view, "return document.querySelector('.stamp-dialog')?.innerText ?? 'no dialog';")
                   .dump();
        // Polled because click_button returns false as long as the button is missing or disabled.
        ASSERT_TRUE(spin_until([&] { return click_button(view, "Stempel setzen"); }));
        const bool saved = spin_until(
            [&] {
              return js(view, "return document.querySelector('.stamp-result') !== null;") == true;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(saved)
            << js(view, "return document.querySelector('.stamp-dialog')?.innerText ?? 'no dialog';")
                   .dump();
        save_screenshot(view, shots / "stamp-saved.png");
        EXPECT_EQ(js(view, "return document.querySelector('.stamp-result p').textContent;"),
                  "Gespeichert als „Vertrag (gestempelt).pdf“ neben dem Original.");
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Vertrag (gestempelt).pdf"));
        // This is where the copy would land if the backslash were taken for a separator: in a
        // folder Q1 beside the real one.
        EXPECT_FALSE(
            std::filesystem::exists(folder.parent_path() / "Q1" / "Vertrag (gestempelt).pdf"));
      },
      &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace diver::gui_test
