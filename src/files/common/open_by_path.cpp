/*
 * Hands an existing item to the system's handler as a URI. open_file_by_path first checks the path
 * text and, for a symbolic link, where it leads; then open_existing_item does the conversion and
 * the hand-over.
 */
#include "files/common/open_by_path.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/common/text.h"
#include "files/path_safety.h"

namespace diver::files {

std::expected<void, std::string> open_existing_item(platform::Opener& opener,
                                                    const std::filesystem::path& item) {
  const std::string text = item.native();
  struct stat status {};
  // stat follows links, so a link whose target is gone counts as missing here.
  if (::stat(text.c_str(), &status) != 0)
    return std::unexpected(fmt::format("Path does not exist: {}", text));
  GError* error = nullptr;
  // GLib returns null for a path that is not absolute. The string it returns belongs to the
  // caller, hence the copy and the g_free below.
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "the path has no address";
    g_clear_error(&error);
    return std::unexpected(fmt::format("Could not open {}: {}", text, message));
  }
  std::string address(uri);
  g_free(uri);
  if (auto opened = opener.open_with_system_handler(address); !opened)
    return std::unexpected(fmt::format("Could not open {}: {}", text, opened.error()));
  return {};
}

std::expected<void, std::string> open_file_by_path(platform::Opener& opener,
                                                   std::string_view path) {
  auto item = validate_path_text(path);
  if (!item) return std::unexpected(item.error());
  if (is_symbolic_link(*item)) {
    std::error_code error;
    // Every link on the way is resolved, so a chain of links is judged by its final target.
    auto target = std::filesystem::canonical(*item, error);
    if (error) return std::unexpected(std::string(kDanglingLink));
    if (!check_protected_location(protected_location_rules(), to_display_text(target.native()),
                                  ProtectionMode::Open))
      return std::unexpected(std::string(kLinkLeadsOutside));
  }
  // The link itself is opened, not its resolved target.
  return open_existing_item(opener, *item);
}

}  // namespace diver::files
