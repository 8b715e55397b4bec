/*
 * Opens a path only after a chain of checks, each of which returns at once when it fails: the
 * text, a link's target, the path's own location, and existence. What passes is turned into a file
 * address and handed to the opener.
 */
#include "files/commands/open_by_path.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/commands/text.h"
#include "files/path_safety.h"

namespace diver::files {

std::expected<void, std::string> open_file_by_path(platform::Opener& opener,
                                                   std::string_view path) {
  auto item = validate_path_text(path);
  if (!item) return std::unexpected(item.error());
  const ProtectedLocations rules = protected_location_rules();
  if (is_symbolic_link(*item)) {
    std::error_code error;
    // canonical follows the links to the end and fails when the target is missing.
    auto target = std::filesystem::canonical(*item, error);
    if (error) return std::unexpected(std::string(kDanglingLink));
    if (!check_protected_location(rules, to_display_text(target.native()), ProtectionMode::Open))
      return std::unexpected(std::string(kLinkLeadsOutside));
  }
  // Every item, link or not, passes the open rules on its own path as well.
  if (auto checked = check_path_in_mode(rules, *item, ProtectionMode::Open); !checked)
    return std::unexpected(checked.error());
  const std::string text(path);
  struct stat status {};
  // stat follows links as well and needs the null-terminated copy, which a string_view does not
  // promise.
  if (::stat(text.c_str(), &status) != 0)
    return std::unexpected(fmt::format("Path does not exist: {}", text));

  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(item->c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "the path has no address";
    g_clear_error(&error);
    return std::unexpected(fmt::format("Could not open {}: {}", text, message));
  }
  // Copied so that GLib's string can be freed before any return below.
  std::string address(uri);
  g_free(uri);
  if (auto opened = opener.open_with_system_handler(address); !opened)
    return std::unexpected(fmt::format("Could not open {}: {}", text, opened.error()));
  return {};
}

}  // namespace diver::files
