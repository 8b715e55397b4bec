/*
 * Names the machine for the start-up log line and builds window `main` from the app configuration.
 * The name comes from the first readable os-release file, and its PRETTY_NAME then passes with the
 * kernel release through the product-name rule; a missing name falls back to a fixed word. The
 * window path looks up the configuration entry, copies it into shell options, creates the window
 * and only then paints it by the system theme. Nothing is kept between calls.
 */
#include "windows/setup_steps.h"

#include <sys/utsname.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "context/app_config.h"
#include "context/permissions.h"
#include "logging/log.h"
#include "navigation/navigation.h"
#include "shell/panic.h"
#include "windows/windows.h"

namespace diver::windows {

namespace {

constexpr std::string_view kOsFamily = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "aarch64";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif
constexpr std::uint64_t kFirstWindows11Build = 22000;

// Digits only, with an optional leading '+', as an unsigned number.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product would wrap. With 1844674407370955161 collected,
    // a digit 5 still fits exactly, while a 6 exceeds the maximum and returns the capped value at
    // once, without looking at the characters that follow.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;  // huge is still ≥ the threshold
    value = value * 10 + digit;
  }
  return value;
}

// `from` must not be empty: an empty pattern matches at every position and the loop would not end.
// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::optional<std::string> read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Options not set here keep the defaults of WindowOptions. The web process group is one of them:
// `main` must not be put into the group that the app's own pages share.
shell::WindowOptions options_from_entry(const context::WindowEntry& entry) {
  shell::WindowOptions options;
  options.label = entry.label;
  options.url = shell::WebviewUrl::app(entry.url);
  options.title = entry.title;
  options.width = entry.width;
  options.height = entry.height;
  options.min_width = entry.min_width;
  options.min_height = entry.min_height;
  options.max_width = entry.max_width;
  options.max_height = entry.max_height;
  // Configured coordinates may be fractional, while a physical position holds whole pixels: 10.5
  // becomes 11 and -10.5 becomes -11.
  if (entry.position)
    options.position =
        shell::PhysicalPosition{static_cast<std::int32_t>(std::lround(entry.position->x)),
                                static_cast<std::int32_t>(std::lround(entry.position->y))};
  options.center = entry.center;
  options.visible = entry.visible;
  options.focused = entry.focused;
  options.focusable = entry.focusable;
  options.resizable = entry.resizable;
  options.maximizable = entry.maximizable;
  options.minimizable = entry.minimizable;
  options.closable = entry.closable;
  options.decorations = entry.decorated;
  options.transparent = entry.transparent;
  options.always_on_top = entry.always_on_top;
  options.skip_taskbar = entry.skip_taskbar;
  options.maximized = entry.maximized;
  options.fullscreen = entry.fullscreen;
  options.drag_drop_enabled = entry.drag_drop_enabled;
  if (entry.background_color) {
    const auto& c = *entry.background_color;
    options.background_color = shell::Rgba{c.red, c.green, c.blue, c.alpha};
  }
  return options;
}

}  // namespace

std::string windows_display_name(const std::optional<std::string>& product_name,
                                 const std::optional<std::string>& build_number) {
  if (!product_name) return "windows";
  std::optional<std::uint64_t> build;
  // Text that is not purely digits gives no build: a kernel release such as "6.8.0" fails at its
  // first dot, and the product name is returned unchanged.
  if (build_number) build = unsigned_decimal(*build_number);
  if (build && *build >= kFirstWindows11Build)
    return replace_all(*product_name, "Windows 10 ", "Windows 11 ");
  return *product_name;
}

std::optional<std::string> os_release_pretty_name(std::string_view os_release) {
  std::istringstream lines{std::string(os_release)};
  std::string line;
  // The first matching line decides; a later PRETTY_NAME is not looked at, even when the first one
  // is empty.
  while (std::getline(lines, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(std::string_view("PRETTY_NAME=").size());
    // At least two characters are needed, or a lone quote would count as its own closing quote.
    // Unquoted values are kept as written, backslashes included.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
      // Shell-style escapes of the quoted value.
      std::string unescaped;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Skips the backslash and takes the next character literally, so an escaped quote gives a
        // plain quote. A backslash at the very end has nothing to escape and is kept.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
      }
      value = std::move(unescaped);
    }
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string os_display_name() {
  std::optional<std::string> name;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    // The first file that opens settles the matter: the second path is not tried when the first
    // file merely lacks a name.
    if (auto text = read_text_file(path)) {
      name = os_release_pretty_name(*text);
      break;
    }
  }
  if (!name) return std::string(kOsFamily);
  std::optional<std::string> build;
  if (struct utsname info{}; ::uname(&info) == 0) build = info.release;
  return windows_display_name(name, build);
}

std::string startup_line(std::string_view version, std::string_view os_name,
                         std::string_view webview_version) {
  return fmt::format("[desktop] Diver {} starting: {} ({}, {}), webview {}", version, os_name,
                     kOsFamily, kArchitecture, webview_version);
}

void log_startup_line(const shell::App& app) {
  const auto config = context::build_app_config();
  log::info(log::kLoggingTarget, "{}",
            startup_line(config.version, os_display_name(), app.backend().webview_version()));
}

std::expected<void, std::string> add_portal_capability(const shell::App& app) {
  return app.add_capability(context::portal_main_capability(context::portal_origin()));
}

shell::Rgba main_background(const shell::Result<bool>& prefers_dark) {
  if (prefers_dark && *prefers_dark) return shell::Rgba{10, 10, 10, 255};
  return shell::Rgba{255, 255, 255, 255};
}

shell::Result<shell::Window> create_main_window(const shell::App& app) {
  const auto config = context::build_app_config();
  const context::WindowEntry* entry = nullptr;
  // There is no early exit, so with duplicate labels the last entry wins. `entry` points into
  // `config`, which must stay alive until the options are built.
  for (const auto& window : config.windows) {
    if (window.label == kMainWindowLabel) entry = &window;
  }
  if (entry == nullptr) shell::panic("the configuration has no window entry 'main'");
  auto created = app.create_window(options_from_entry(*entry),
                                   navigation::webview_hooks(navigation::WindowKind::Main));
  if (!created) return created;
  // The backend paints window and web view with one colour.
  if (auto painted =
          created->set_background_color(main_background(app.backend().system_prefers_dark()));
      !painted)
    return std::unexpected(painted.error());
  return created;
}

}  // namespace diver::windows
