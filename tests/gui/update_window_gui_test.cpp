// The update window in the running program on the real backend: its fixed dialog frame, the
// page's calls of the updates commands through the bridge, the close rules, each state the page
// can show (with a screenshot of it under /tmp/update/), and the page's install and dismiss
// buttons against the HTTPS stand-in update server.
#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "gui_app.h"
#include "packages.h"
#include "signing.h"
#include "support/temp_dir.h"
#include "tls_server.h"
#include "updates/install.h"
#include "updates/release.h"
#include "updates/updater.h"
#include "updates/updates.h"
#include "updates/window.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// {"value": the reply} or {"error": the rejection's text}.
json call(WebKitWebView* view, const std::string& command) {
  return js(view, fmt::format(R"(
      try {{ return {{value: (await window.bridge.invoke('plugin:updates|{}', {{}})) ?? null}}; }}
      catch (e) {{ return {{error: (e && e.message) || String(e)}}; }})",
                              command));
}

// Runs inside the started program. It puts a release in place by hand, opens the window on it,
// then tries to close it while an installation is marked as running, and finally dismisses it. A
// failed ASSERT leaves only this function; the program's exit code is still checked by the caller.
void drive(const shell::App& app, shell::GtkBackend& backend) {
  auto updates = app.state<updates::Updates>();
  const updates::Release release{"0.14.0", "Schneller", "2026-10-22T09:00:00+02:00",
                                 "https://dl.example/diver-desktop", "c2ln"};
  {
    // The block ends the lock before the window is opened and the main loop is spun below, so the
    // test does not hold the mutex while the program's own code runs.
    std::lock_guard lock(updates->mutex);
    updates->pending = updates::PendingUpdate{release, updates::release_info(release)};
    // An idle check together with a pending release is what the page later receives as phase
    // `available`.
    updates->status = updates::CheckStatus{updates::CheckStatus::Kind::Idle, {}};
  }
  updates::open_update_window(app);
  // Created hidden: it shows itself once WebKit has finished loading its page.
  EXPECT_FALSE(backend.is_visible("update").value_or(true)) << "shown before its page loaded";
  WebKitWebView* view = nullptr;
  // The view is fetched anew on each try, and a script that yields no value counts as null, which
  // differs from "object", so the wait simply goes on until the bridge is there.
  ASSERT_TRUE(spin_until(
      [&] {
        view = backend.web_view("update");
        return view != nullptr &&
               run_js(view, "return typeof window.bridge;").value_or(json()) == "object";
      },
      std::chrono::seconds(60)))
      << "the update page did not load";
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Update");
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
  // The size is polled because a window reaches its size some time after it is asked for. A
  // missing size becomes the empty PhysicalSize, which does not match.
  EXPECT_TRUE(spin_until([&] {
    return backend.inner_size("update").value_or(shell::PhysicalSize{}) ==
           shell::PhysicalSize{440, 380};
  }));
  EXPECT_TRUE(spin_until([&] { return backend.is_visible("update").value_or(false); }));

  // The date is cut to its day: 2026-10-22T09:00:00+02:00 arrives as 2026-10-22. The current
  // version is written out here, while the later tests take it from DIVER_VERSION, so this text
  // has to follow when the program's version changes.
  EXPECT_EQ(call(view, "update_state"),
            json::parse(R"({"value":{"phase":"available","current":"0.13.0","version":"0.14.0",
                            "notes":"Schneller","date":"2026-10-22","message":null}})"));

  // While the installation verifies, neither the close button nor the page closes the window.
  {
    std::lock_guard lock(updates->mutex);
    // No installation runs here; the flag alone has to make both ways of closing refuse.
    updates->installing = true;
  }
  (void)backend.close("update");
  // The refusal reaches the page as a rejected promise, which `call` hands back under `error` with
  // the German text meant for the user.
  EXPECT_EQ(call(view, "update_dismiss"), json({{"error", "Das Update wird gerade installiert."}}));
  EXPECT_TRUE(backend.has_window("update"));
  {
    std::lock_guard lock(updates->mutex);
    // The flag has to go before the dismissal below, which would otherwise be refused as well. The
    // refused attempt must not have recorded the version either.
    updates->installing = false;
    EXPECT_EQ(updates->dismissed_version, std::nullopt);
  }

  // Dismissed from the page: the window goes and the release is remembered as dismissed.
  // The page goes with its window, so nothing waits in it for the reply.
  ASSERT_TRUE(backend.eval("update", "window.bridge.invoke('plugin:updates|update_dismiss', {});"));
  EXPECT_TRUE(spin_until([&] { return !backend.has_window("update"); }));
  // Taken only once the window is gone, and held to the end of the function, since nothing after
  // it spins the main loop.
  std::lock_guard lock(updates->mutex);
  EXPECT_EQ(updates->dismissed_version, "0.14.0");
}

// The `drove` flag is needed beside the exit code: a program that ended early with code 0 would
// otherwise pass without one check having run. The process id in the name keeps test runs going on
// at the same time apart.
TEST(UpdateWindow, ShowsTheReleaseAndClosesOnlyWhenNothingIsInstalling) {
  clear_program_folders();
  bool drove = false;
  const int code =
      run_program_and_drive(fmt::format("diver-update-window-test-{}", ::getpid()), drive, &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

constexpr std::chrono::seconds kPageDeadline{60};
const std::filesystem::path kScreenshots = "/tmp/update";

// Compared character for character with the page's text, so the line breaks have to survive the
// way through the release into the markup.
const std::string kNotes =
    "Die Dateiansicht lädt grosse Ordner schneller.\n"
    "Neu: Dateien lassen sich per Tastenkürzel umbenennen.\n"
    "Diverse kleine Fehler wurden behoben.";
// The failure texts go in as the check's status and are expected back unchanged as the page's
// lead.
const std::string kServerText =
    "Der Update-Server ist nicht erreichbar oder hat unerwartet geantwortet. Prüfe deine "
    "Internetverbindung und versuche es erneut.";
const std::string kInstallFailedText = "Das Update konnte nicht installiert werden.";

// Version and date are fixed because `release_lead` and `page_view` spell out the same values;
// change them together.
updates::Release release_at(const std::string& url, const std::string& signature) {
  return {"0.14.0", kNotes, "2026-10-22T09:00:00+02:00", url, signature};
}

// Sets everything a newly opened page depends on, so that a case does not inherit from the one
// before it. Leaves `installing` as it is. It takes the mutex itself and releases it on return,
// before the window is opened.
void set_update_state(const shell::App& app, const std::optional<updates::Release>& pending,
                      updates::CheckStatus status) {
  auto updates = app.state<updates::Updates>();
  std::lock_guard lock(updates->mutex);
  // Cleared first, so that passing no release really leaves none pending from an earlier case.
  updates->pending.reset();
  if (pending) updates->pending = updates::PendingUpdate{*pending, updates::release_info(*pending)};
  updates->status = std::move(status);
  updates->dismissed_version.reset();
}

// What the page shows, read from its markup: texts, and null for what is hidden.
json shown_view(WebKitWebView* view) {
  // Hidden elements keep their text, hence the checks of `hidden` before reading. A progress bar
  // without a `value` attribute still reports 0 as its value, so the attribute is asked for first;
  // null then means a bar without a known amount. A script that fails gives null, which equals no
  // expected view.
  return run_js(view, R"(
      const $ = (id) => document.getElementById(id);
      const notes = !$('upd-notes-section').hidden;
      const progress = !$('upd-progress').hidden;
      return {
        state: document.body.dataset.state ?? null,
        title: $('upd-title').textContent,
        lead: $('upd-lead').textContent,
        notes: notes ? $('upd-notes').textContent : null,
        date: notes ? $('upd-date').textContent : null,
        status: progress ? $('upd-status').textContent : null,
        bar: progress && $('upd-bar').hasAttribute('value') ? $('upd-bar').value : null,
        primary: $('upd-primary').textContent,
        secondary: $('upd-secondary').hidden ? null : $('upd-secondary').textContent,
        locked: $('upd-primary').disabled && $('upd-secondary').disabled,
      };)")
      .value_or(json());
}

json page_state(WebKitWebView* view) {
  // The mark set by `open_and_wait` lives on the old page's `window` object and vanishes with it.
  // Without it, going from case `error` to `error-retry` would succeed at once on the old page, as
  // both have the state `error`.
  return run_js(view, "return window.updatePageLeft ? null : document.body.dataset.state ?? null;")
      .value_or(json());
}

// Opens the update window, or reloads its page, and waits until the new page shows `state`.
WebKitWebView* open_and_wait(const shell::App& app, shell::GtkBackend& backend,
                             const std::string& state) {
  // The page that a reload replaces must not count as the new one.
  if (WebKitWebView* old = backend.web_view("update"))
    (void)run_js(old, "window.updatePageLeft = true; return true;");
  updates::open_update_window(app);
  WebKitWebView* view = nullptr;
  // The view is looked up on each try, because at first there may be no window yet. A page that is
  // still loading yields no matching state and is asked again.
  const bool shown = spin_until(
      [&] {
        view = backend.web_view("update");
        return view != nullptr && page_state(view) == state;
      },
      kPageDeadline);
  // ASSERT cannot be used in a function that returns a value. The failure is recorded here, and
  // the null returned lets the caller stop with an ASSERT of its own.
  EXPECT_TRUE(shown) << "the update page did not show " << state;
  return shown ? view : nullptr;
}

void save_screenshot(WebKitWebView* view, const std::string& name) {
  // The qualified name is essential: unqualified, this function would hide the shared one, and
  // since a path converts to a string it would call itself without end.
  gui_test::save_screenshot(view, kScreenshots / (name + ".png"));
}

std::string release_lead() {
  return fmt::format("Version 0.14.0 ist bereit. Du hast {}.", DIVER_VERSION);
}

// A view of the page as shown_view reads it.
json page_view(const char* state, const char* title, const std::string& lead, bool notes,
               json status, json bar, const char* primary, json secondary, bool locked) {
  // Notes and date are shown or hidden together, so one flag decides both. The date is the
  // release's day as the page writes it out in German. An empty json is null, the value
  // `shown_view` gives for hidden parts.
  return {{"state", state},
          {"title", title},
          {"lead", lead},
          {"notes", notes ? json(kNotes) : json()},
          {"date", notes ? json("22. Oktober 2026") : json()},
          {"status", std::move(status)},
          {"bar", std::move(bar)},
          {"primary", primary},
          {"secondary", std::move(secondary)},
          {"locked", locked}};
}

// Each state the page's preview can show, reached the way the program reaches it: from the
// update state the window reads when it opens, or from the installation's events.
TEST(UpdateWindow, ShowsEveryStateOfTheInstallationFromTheNativeSide) {
  // A row either reopens the page on a new update state or sends events to the page that the
  // previous row left open. In the second kind `pending` and `status` are not read.
  struct Shown {
    const char* name;  // the preview's name of the state, and the screenshot's
    bool reopen;       // opened again on `pending` and `status`…
    bool pending;
    updates::CheckStatus status;
    std::optional<updates::UpdatePhase> phase;  // …or sent these events
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
    json view;
  };
  using Kind = updates::CheckStatus::Kind;
  using Phase = updates::UpdatePhase;
  const json none;
  // The order matters: `downloading`, `installing` and `restarting` build on the page opened by
  // `available`. In the download row 42 of 100 gives the text "42 %" and the bar value 42; the
  // next row expects the bar without a value again.
  const Shown cases[] = {
      {"available",
       true,
       true,
       {Kind::Idle, {}},
       std::nullopt,
       std::nullopt,
       page_view("available", "Update verfügbar", release_lead(), true, none, none,
                 "Jetzt aktualisieren", "Später", false)},
      {"downloading",
       false,
       true,
       {},
       Phase::Downloading,
       std::pair<std::uint64_t, std::uint64_t>{42, 100},
       page_view("downloading", "Update verfügbar", release_lead(), true,
                 "Wird heruntergeladen … 42 %", 42, "Jetzt aktualisieren", "Später", true)},
      {"installing",
       false,
       true,
       {},
       Phase::Installing,
       std::nullopt,
       page_view("installing", "Update verfügbar", release_lead(), true, "Wird installiert …", none,
                 "Jetzt aktualisieren", "Später", true)},
      {"restarting",
       false,
       true,
       {},
       Phase::Restarting,
       std::nullopt,
       page_view("restarting", "Update verfügbar", release_lead(), true, "Diver startet neu …",
                 none, "Jetzt aktualisieren", "Später", true)},
      {"latest",
       true,
       false,
       {Kind::UpToDate, {}},
       std::nullopt,
       std::nullopt,
       page_view("latest", "Alles aktuell",
                 fmt::format("Du hast die neueste Version ({}).", DIVER_VERSION), false, none, none,
                 "OK", none, false)},
      {"error",
       true,
       false,
       {Kind::Failed, kServerText},
       std::nullopt,
       std::nullopt,
       page_view("error", "Update nicht möglich", kServerText, false, none, none, "Schliessen",
                 none, false)},
      {"error-retry",
       true,
       true,
       {Kind::Failed, kInstallFailedText},
       std::nullopt,
       std::nullopt,
       page_view("error", "Update nicht möglich", kInstallFailedText, false, none, none,
                 "Erneut versuchen", "Schliessen", false)},
  };
  clear_program_folders();
  bool drove = false;
  // Address and signature are mere filler, as no case here presses the install button.
  const auto release = release_at("https://dl.example/diver-desktop", "c2ln");
  const int code = run_program_and_drive(
      fmt::format("diver-update-states-test-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        // Kept outside the loop because the rows that only send events go on with the view of the
        // row before.
        WebKitWebView* view = nullptr;
        for (const auto& c : cases) {
          if (c.reopen) {
            set_update_state(app, c.pending ? std::optional(release) : std::nullopt, c.status);
            view = open_and_wait(app, backend, c.view["state"].get<std::string>());
          } else {
            if (c.phase) updates::emit_update_phase(app, *c.phase, std::nullopt);
            if (c.progress)
              updates::emit_update_progress(app, c.progress->first, c.progress->second);
          }
          // Leaves the lambda, and with it the remaining rows, which could not run without a page.
          ASSERT_NE(view, nullptr) << c.name;
          // Events arrive one by one: wait for the whole view, then compare it for the report.
          (void)spin_until([&] { return shown_view(view) == c.view; }, kPageDeadline);
          EXPECT_EQ(shown_view(view), c.view) << c.name;
          // Saved even when the comparison above failed, so the picture shows what the page looked
          // like then.
          save_screenshot(view, c.name);
        }
      },
      &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

// The order of directory entries is unspecified; the callers expect a single name, so it does not
// matter to them.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// The program's executable in a folder of its own, served a signed release by the stand-in
// update server.
struct ServedRelease {
  // The members below are initialised before this body runs, so server, key and folders already
  // exist. The body ties them together: the package is written, served, signed, and announced in a
  // release whose address points back to the server.
  ServedRelease() {
    // A copy is installed over, so the binary from the build stays untouched.
    std::filesystem::copy_file(DIVER_DESKTOP_BINARY, executable());
    // Signing needs the package as a file. It lies in a folder apart, so that `program_dir` holds
    // nothing but the executable and leftovers of an installation would show.
    testing::write_file(scratch / "package", package);
    updates_testing::Answer answer;
    // Sent as the first 9 bytes and then the rest, so the download has to join pieces to get the
    // whole package.
    answer.pieces = {package.substr(0, 9), package.substr(9)};
    server.answer("/package", answer);
    // The signed comment names the same version as the release, 0.14.0.
    release = release_at(server.origin() + "/package",
                         key.sign(scratch / "package", updates_testing::comment_for("0.14.0")));
    config->portal_origin = server.origin();
    config->current_version = DIVER_VERSION;
    // Belongs to the key that signed the package above; with another one the signature would not
    // verify.
    config->public_key = key.public_key();
    config->ca_file = server.ca_file().string();
    config->executable = executable();
    // Counts instead of restarting, which would end the test. The lambda copies the shared pointer
    // rather than keeping `this`, so the counter lives as long as the configuration does.
    config->restart = [restarts = restarts](const shell::App&) { restarts->fetch_add(1); };
  }

  std::filesystem::path executable() const { return program_dir / "diver-desktop"; }
  // Looks at what the server was asked for, so even a download that was begun and dropped would
  // count.
  bool package_requested() const {
    for (const auto& request : server.requests())
      if (request.target == "/package") return true;
    return false;
  }

  const std::string package = updates_testing::program_for_this_machine("0.14.0");
  updates_testing::TlsServer server;
  updates_testing::SigningKey key;
  testing::TempDir program_dir;
  testing::TempDir scratch;
  updates::Release release;
  std::shared_ptr<std::atomic<int>> restarts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<updates::UpdaterConfig> config = std::make_shared<updates::UpdaterConfig>();
};

// The whole way from the click to the replaced file: the page is watched while the program runs,
// and the file, its mode and its folder are checked after it has ended.
TEST(UpdateWindow, InstallFromThePageReplacesTheProgramAndRestartsIt) {
  clear_program_folders();
  ServedRelease served;
  bool drove = false;
  const int code = run_program_and_drive(
      fmt::format("diver-update-install-test-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        app.manage(served.config);
        set_update_state(app, served.release, {updates::CheckStatus::Kind::Idle, {}});
        WebKitWebView* view = open_and_wait(app, backend, "available");
        ASSERT_NE(view, nullptr);
        // Every state the page passes through, from the attribute's old values, and the status
        // lines it showed.
        js(view, R"(
            window.updateStates = [];
            new MutationObserver((records) => {
              for (const record of records) window.updateStates.push(record.oldValue);
            }).observe(document.body, {attributeFilter: ['data-state'], attributeOldValue: true});
            const status = document.getElementById('upd-status');
            window.updateStatus = [];
            new MutationObserver(() => window.updateStatus.push(status.textContent))
                .observe(status, {childList: true, characterData: true, subtree: true});
            document.getElementById('upd-primary').click();
            return true;)");
        // The restart is counted natively while the state arrives in the page as an event, so
        // neither alone shows that both have happened.
        ASSERT_TRUE(spin_until(
            [&] { return served.restarts->load() == 1 && page_state(view) == "restarting"; },
            std::chrono::seconds(120)))
            << "the installation did not reach the restart";
        // The observer notes only the values being replaced, so the current state has to be added
        // at the end to complete the row.
        const json seen = js(view, "return [...window.updateStates, document.body.dataset.state];");
        ASSERT_TRUE(seen.is_array()) << seen.dump();
        auto states = seen.get<std::vector<std::string>>();
        // Setting the attribute again to the same value is recorded too: available, downloading,
        // downloading, installing, restarting becomes four entries. Only neighbours are merged, so
        // a fall back to an earlier state would still show.
        states.erase(std::unique(states.begin(), states.end()), states.end());
        EXPECT_EQ(states, (std::vector<std::string>{"available", "downloading", "installing",
                                                    "restarting"}));
        // The download's last report is the whole package.
        const json status = js(view, "return window.updateStatus;");
        // Searched for among all the lines, because the later status texts have replaced it by
        // now.
        EXPECT_NE(std::find(status.begin(), status.end(), json("Wird heruntergeladen … 100 %")),
                  status.end())
            << status.dump();
        EXPECT_EQ(shown_view(view),
                  page_view("restarting", "Update verfügbar", release_lead(), true,
                            "Diver startet neu …", json(), "Jetzt aktualisieren", "Später", true));
        save_screenshot(view, "install-restarting");
        // The process ends with the restart: the window stays until then.
        (void)backend.close("update");
        EXPECT_TRUE(backend.has_window("update"));
      },
      &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
  // Asked again after the program's end, which would show a second restart.
  EXPECT_EQ(served.restarts->load(), 1);
  EXPECT_EQ(testing::read_file(served.executable()), served.package);
  struct stat info {};
  ASSERT_EQ(::stat(served.executable().c_str(), &info), 0);
  // The mask covers the set-id and sticky bits as well, so the mode must be exactly 0755:
  // executable for everyone, writable for the owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // The executable alone may remain; a temporary or backup file left beside it fails here.
  EXPECT_EQ(folder_names(served.program_dir.path()), std::vector<std::string>{"diver-desktop"});
}

// Each way the page dismisses: the window closes, a pending release is remembered as dismissed,
// and nothing is downloaded.
TEST(UpdateWindow, DismissFromThePageClosesTheWindowAndDownloadsNothing) {
  struct Dismissal {
    const char* name;
    bool pending;
    updates::CheckStatus status;
    const char* state;
    const char* action;  // in the page
    std::optional<std::string> dismissed;
  };
  // Clicks the second button whatever it says: "Später" beside an available release, "Schliessen"
  // beside a retry. Without a pending release that button is hidden, and the first one closes the
  // window.
  const char* later = "document.getElementById('upd-secondary').click();";
  const char* primary = "document.getElementById('upd-primary').click();";
  const char* escape = "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));";
  using Kind = updates::CheckStatus::Kind;
  // The expected version follows from `pending`: with a release it is 0.14.0, even after a failed
  // installation, and without one there is nothing to remember.
  const Dismissal cases[] = {
      {"Später with a release", true, {Kind::Idle, {}}, "available", later, "0.14.0"},
      {"Escape with a release", true, {Kind::Idle, {}}, "available", escape, "0.14.0"},
      {"OK when up to date", false, {Kind::UpToDate, {}}, "latest", primary, std::nullopt},
      {"Schliessen after a failed installation",
       true,
       {Kind::Failed, kInstallFailedText},
       "error",
       later,
       "0.14.0"},
      {"Schliessen after a failed check",
       false,
       {Kind::Failed, kServerText},
       "error",
       primary,
       std::nullopt},
  };
  clear_program_folders();
  ServedRelease served;
  const std::string original = testing::read_file(served.executable());
  bool drove = false;
  const int code = run_program_and_drive(
      fmt::format("diver-update-dismiss-test-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        app.manage(served.config);
        auto updates = app.state<updates::Updates>();
        for (const auto& c : cases) {
          // Also clears the dismissed version, so each case is judged by its own dismissal.
          set_update_state(app, c.pending ? std::optional(served.release) : std::nullopt, c.status);
          WebKitWebView* view = open_and_wait(app, backend, c.state);
          ASSERT_NE(view, nullptr) << c.name;
          // The page goes with its window, so nothing waits in it for an answer.
          ASSERT_TRUE(backend.eval("update", c.action)) << c.name;
          ASSERT_TRUE(spin_until([&] { return !backend.has_window("update"); }, kPageDeadline))
              << c.name << ": the window stayed";
          // Released at the end of each round, before `set_update_state` locks the same mutex for
          // the next case.
          std::lock_guard lock(updates->mutex);
          EXPECT_EQ(updates->dismissed_version, c.dismissed) << c.name;
          EXPECT_FALSE(updates->installing) << c.name;
          // Dismissing only remembers the version; the release itself stays pending.
          EXPECT_EQ(updates->pending.has_value(), c.pending) << c.name;
        }
      },
      &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(served.package_requested());
  EXPECT_EQ(served.restarts->load(), 0);
  // Compared inside EXPECT_TRUE, so that a failure does not print two whole executables.
  EXPECT_TRUE(testing::read_file(served.executable()) == original) << "the program was changed";
  EXPECT_EQ(folder_names(served.program_dir.path()), std::vector<std::string>{"diver-desktop"});
}

}  // namespace
}  // namespace diver::gui_test
