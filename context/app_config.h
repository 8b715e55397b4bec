// The compiled-in configuration: product identity, the one window entry, the content security
// policy of the embedded pages, development settings, installer icons, the updater's block, the
// package information and the portal origin of this build. Nothing here is read from disk.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/origin.h"

namespace diver::context {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;

  bool operator==(const Rgba&) const = default;
};

struct WindowPosition {
  double x = 0;
  double y = 0;
};

// A window entry of the configuration, in logical pixels; the shell maps it onto its own window
// builder. Defaults are the shell's defaults for every attribute an entry leaves unset.
struct WindowEntry {
  std::string label;
  std::string url;  // an embedded page path
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<WindowPosition> position;
  bool center = false;
  bool visible = true;
  bool create = true;  // false: the shell leaves the window to the setup code
  bool drag_drop_enabled = true;
  std::optional<Rgba> background_color;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool focused = true;
  bool focusable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// "<name> <source> <source>; <name> …" in directive order.
std::string csp_text(const std::vector<CspDirective>& directives);

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowEntry> windows;
  std::string content_security_policy;
  std::string dev_content_security_policy;
  std::string dev_server_url;
  std::string page_folder;
  std::vector<std::string> installer_icons;
  nlohmann::json plugins;  // per plugin name, the block that plugin reads at run time
};

AppConfig build_app_config();

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none

  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers free of leading zeros.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

PackageInfo build_package_info();

// The portal this build talks to, as configured at build time, and its parsed origin.
std::string_view portal_origin_text();
shell::Origin portal_origin();

}  // namespace diver::context
