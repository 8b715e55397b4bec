// An application on the GTK backend for tests: a tiny set of pages served on the app origin, a
// "test" plugin whose commands every page of window "main" may call, and helpers that drive the
// default main context and the page's JavaScript until something happens (or a deadline passes).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"

namespace diver::gui_test {

// The process's home: main points HOME and the XDG folders (data/, config/, state/ and cache/ in
// it) there before GTK is up, and nothing changes them afterwards, since GTK's threads read them.
void use_as_test_home(const std::filesystem::path& home);
const std::filesystem::path& test_home();
// Removes the program's own data, config and state folders from the test home, so that the next
// start of the program or of one of its parts finds nothing an earlier test left there.
void clear_program_folders();

// Spins the default main context until `done` holds; false when `timeout` passed first.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs `body` as the body of an async function in the page and waits for its value (as JSON),
// or the text of what it threw.
std::expected<nlohmann::json, std::string> run_js(WebKitWebView* view, const std::string& body);
// The value of run_js; a throw fails the test and gives null.
nlohmann::json js(WebKitWebView* view, const std::string& body);

// Runs the whole program in this process (its start sequence, on a GtkBackend the test keeps)
// and calls `drive` on its event loop once the setup step has run; the program then exits 0.
// Answers the program's exit code; `drove` tells whether `drive` ran at all.
using ProgramDriver = std::function<void(const shell::App&, shell::GtkBackend&)>;
int run_program_and_drive(const std::string& instance_name, const ProgramDriver& drive,
                          bool* drove);

// Saves what the view shows, once its last change is painted, as the PNG file `file` (its folder
// made when missing); a failure fails the test.
void save_screenshot(WebKitWebView* view, const std::filesystem::path& file);

// A one-page PDF, 300 × 200 units, with a red rectangle over its middle.
std::string red_rectangle_pdf();

// Whether the widget's window is on screen.
bool mapped(GtkWidget* widget);

// Opens the program's file manager on `folder` and waits (a minute at most) until its window is
// on screen and its page has drawn `count` items; null, with a failure of the test, otherwise.
WebKitWebView* open_file_manager_on(const shell::App& app, shell::GtkBackend& backend,
                                    const std::filesystem::path& folder, std::size_t count);

// Runs the whole program, opens its file manager on `folder` as open_file_manager_on does and
// hands `drive` the page's view. True when the program ran `drive` and exited 0; each of those
// that did not happen fails the test.
using FilesPageDriver = std::function<void(WebKitWebView* view)>;
bool drive_file_manager(const std::string& instance_name, const std::filesystem::path& folder,
                        std::size_t count, const FilesPageDriver& drive);

struct Page {
  std::string content_type;
  std::string body;
};

// The policy every served HTML page carries.
inline constexpr const char* kTestCsp =
    "default-src 'self'; script-src 'self'; frame-src 'self'; style-src 'self'";

// Answers a request for an address of the app origin (the whole "app://localhost/…" text).
using AssetServer = std::function<shell::AssetResponse(std::string_view uri)>;

// Adds `source` to the scripts the view runs at document start in its top frame, from its next
// document on.
void add_user_script(WebKitWebView* view, const std::string& source);

class GuiApp {
 public:
  // `pages` maps a path ("/index.html") to what is served there; anything else is a 404.
  explicit GuiApp(std::map<std::string, Page> pages);
  explicit GuiApp(AssetServer server);
  ~GuiApp();
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;

  shell::App& app() { return *app_; }
  shell::GtkBackend& backend() { return *backend_; }

  // Opens window `label` on `path` of the app origin and waits until the page has loaded.
  WebKitWebView* open(const std::string& label, const std::string& path,
                      shell::WebviewHooks hooks = {}, shell::WindowOptions options = {});

  // Loads `url` in the window's web view and waits until it has loaded.
  void load(const std::string& label, const std::string& url);

  std::vector<std::string> menu_events() const;

 private:
  shell::GtkBackend* backend_ = nullptr;
  std::optional<shell::App> app_;
  struct Records {
    mutable std::mutex mutex;
    std::vector<std::string> menu_events;
  };
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
};

}  // namespace diver::gui_test
