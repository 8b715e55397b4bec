// The setup step's own operations: the start-up log line, the portal page's capability and
// building window `main` from its configuration entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace diver::windows {

// The operating system's display name from its product name and build number: a product name
// "Windows 10 …" on build 22000 or later is Windows 11 (the product name was never updated).
// "windows" without a product name. Pure.
std::string windows_display_name(const std::optional<std::string>& product_name,
                                 const std::optional<std::string>& build_number);

// PRETTY_NAME of an os-release text; none when absent. Pure.
std::optional<std::string> os_release_pretty_name(std::string_view os_release);

// This machine's name: PRETTY_NAME of /etc/os-release, build `uname -r`, through the rule
// above; "linux" when the name cannot be read.
std::string os_display_name();

// "[desktop] Diver <version> starting: <os> (<family>, <arch>), webview <version>". Pure.
std::string startup_line(std::string_view version, std::string_view os_name,
                         std::string_view webview_version);

// Writes the start-up line at Info.
void log_startup_line(const shell::App& app);

// Grants the portal page in `main` its commands.
[[nodiscard]] std::expected<void, std::string> add_portal_capability(const shell::App& app);

// Background of `main` by the system theme: dark RGB(10, 10, 10), else (also when the theme
// cannot be read) white.
shell::Rgba main_background(const shell::Result<bool>& prefers_dark);

// Builds window `main` from its configuration entry with the main window's navigation
// handlers and the theme's background. Fatal when the build has no entry "main".
[[nodiscard]] shell::Result<shell::Window> create_main_window(const shell::App& app);

}  // namespace diver::windows
