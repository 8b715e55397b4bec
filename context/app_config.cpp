/*
 * Builds the program's fixed settings from constants and build-time macros, and parses version
 * text. build_app_config() renders two policies through csp_text(), one from the base directive
 * list and one from a development copy with two sources added. build_package_info() and
 * portal_origin() turn macro text into structured values and panic when it does not parse, so
 * their callers need no error path. parse_semantic_version() reports bad text as nullopt instead.
 * The only state kept between calls is the origin, parsed once on first use.
 */
#include "context/app_config.h"

#include <fmt/format.h>

#include <charconv>

#include "build_config.h"
#include "release_key.h"
#include "shell/panic.h"

namespace diver::context {
namespace {

constexpr std::string_view kProductName = "Diver";
constexpr std::string_view kIdentifier = "ch.diver.desktop";
constexpr std::string_view kDevServerUrl = "http://localhost:1420";
constexpr std::string_view kDevServerSocket = "ws://localhost:1420";

// Release-signing key of the updater: base64 of a two-line minisign public-key text, a build
// setting (DIVER_UPDATER_PUBKEY).
constexpr std::string_view kUpdaterPubkey = DIVER_UPDATER_PUBKEY;

// The command channel is reached through its own scheme and through its plain-http host on the
// loopback name; both must be connectable from the pages.
std::vector<CspDirective> csp_directives() {
  // The inner single quotes belong to the policy syntax: without them 'self' or 'none' would be
  // read as a host name.
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"media-src", {"'self'", "data:"}},
      {"font-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
      {"worker-src", {"'self'", "blob:"}},
      {"frame-src", {"data:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
}

// Starts from the base list, so a directive changed there carries over to development. The loop
// must take each directive by reference, or the added sources would land in a copy. Matching is by
// name: renaming a directive in the base list silently drops its addition here.
std::vector<CspDirective> dev_csp_directives() {
  auto directives = csp_directives();
  for (CspDirective& directive : directives) {
    if (directive.name == "style-src") directive.sources.emplace_back("'unsafe-inline'");
    if (directive.name == "connect-src") directive.sources.emplace_back(kDevServerSocket);
  }
  return directives;
}

WindowEntry main_window_entry() {
  WindowEntry entry;
  entry.label = "main";
  entry.url = "index.html";
  entry.title = std::string(kProductName);
  entry.width = 1440;
  entry.height = 900;
  entry.min_width = 900;
  entry.min_height = 600;
  entry.center = true;
  // Hidden and not created by the shell, so the setup code has to create the window and show it.
  entry.visible = false;
  entry.create = false;
  entry.drag_drop_enabled = false;
  entry.background_color = Rgba{255, 255, 255, 255};
  return entry;
}

// Accepts plain decimal digits only: "0" and "10" pass, while "", "01", "-1" and a value beyond 64
// bits give nullopt. from_chars stops quietly at the first foreign character, so the end check is
// what refuses "3x".
std::optional<std::uint64_t> parse_version_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  // An empty part between dots is refused: "rc.1" passes, "rc..1" and ".rc" do not.
  return !text.starts_with('.') && !text.ends_with('.') &&
         text.find("..") == std::string_view::npos;
}

}  // namespace

std::string csp_text(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const CspDirective& directive : directives) {
    // The separator goes before a directive, so none trails: two directives give "default-src
    // 'self'; img-src 'self' data:".
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = DIVER_VERSION;
  config.identifier = std::string(kIdentifier);
  config.windows = {main_window_entry()};
  config.content_security_policy = csp_text(csp_directives());
  config.dev_content_security_policy = csp_text(dev_csp_directives());
  config.dev_server_url = std::string(kDevServerUrl);
  config.page_folder = "../dist";
  config.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
  config.plugins = nlohmann::json::object();
  // The double braces make "windows" an object; with single ones the two strings would become a
  // JSON array.
  config.plugins["updater"] = {
      {"pubkey", std::string(kUpdaterPubkey)},
      {"windows", {{"installMode", "passive"}}},
  };
  return config;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off first because it may itself hold a dash. "1.2.3-rc.1+b-7" yields
  // build "b-7", then pre-release "rc.1", and leaves "1.2.3" for the numbers.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!is_identifier_text(text.substr(plus + 1))) return std::nullopt;
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!is_identifier_text(text.substr(dash + 1))) return std::nullopt;
    version.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  // Without this guard a missing first dot would wrap first + 1 to 0 and restart the search at the
  // beginning.
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_version_number(text.substr(0, first));
  const auto minor = parse_version_number(text.substr(first + 1, second - first - 1));
  const auto patch = parse_version_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

PackageInfo build_package_info() {
  const auto version = parse_semantic_version(DIVER_VERSION);
  if (!version)
    shell::panic(fmt::format("the build's version {} is no semantic version", DIVER_VERSION));
  return PackageInfo{
      .name = std::string(kProductName),
      .version = *version,
      .authors = "Diver",
      .description =
          "Diver desktop client: the live portal in a native window plus a floating "
          "ball with quick actions",
      .package_name = "zuvevu-suite-desktop",
  };
}

std::string_view portal_origin_text() { return DIVER_PORTAL_ORIGIN; }

shell::Origin portal_origin() {
  // The build refuses an origin that is no absolute https URL, so a failure here is a broken
  // build, not a run-time condition.
  static const shell::Origin origin = [] {
    auto parsed = shell::parse_origin(portal_origin_text());
    if (!parsed)
      shell::panic(fmt::format("the portal origin {} does not parse", portal_origin_text()));
    return *std::move(parsed);
  }();
  return origin;
}

}  // namespace diver::context
