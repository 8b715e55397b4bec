/*
 * Turns a path into a file URI and asks the file manager to select the item. The kind of failure
 * decides what follows: no answer counts as success, while any other failure leads to opening the
 * parent folder, whose result is then returned.
 */
#include "files/commands/show_in_folder.h"

#include <glib.h>

#include <vector>

#include "files/commands/single_item.h"
#include "files/index/log_targets.h"
#include "files/path_safety.h"
#include "files/path_suggestions/folder_text.h"
#include "logging/log.h"

namespace diver::files {
namespace {

using Kind = platform::ShowItemsFailure::Kind;

std::expected<std::string, std::string> file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "the path has no address";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace

// "/a/b//" becomes "/a/b". The size test keeps the last character, so "//" ends as "/" and an
// empty path stays empty.
std::string without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::expected<void, std::string> show_in_folder(platform::FileManager* file_manager,
                                                platform::Opener& opener, std::string_view path) {
  if (auto checked = validate_path_text(path); !checked) return std::unexpected(checked.error());
  // The length 4 is needed because the set begins with a NUL; measured as a C string it would be
  // empty and match nothing.
  if (path.find_first_of(std::string_view("\0\n\r\"", 4)) != std::string_view::npos)
    return std::unexpected(std::string(kInvalidPath));
  const std::string item = without_trailing_separators(path);
  auto uri = file_uri(item);
  if (!uri) return std::unexpected(uri.error());

  // Starting as Unavailable sends a missing file manager down the same route as one that cannot
  // show the item.
  std::expected<void, platform::ShowItemsFailure> shown =
      std::unexpected(platform::ShowItemsFailure{Kind::Unavailable, "no file manager set up"});
  if (file_manager != nullptr) shown = file_manager->show_items({*uri}, "");
  if (shown) return {};
  if (shown.error().kind == Kind::NoAnswer) {
    // The file manager got the request and may still show the item; opening the folder as
    // well would show it twice.
    log::warn(kCommandsTarget, "[desktop] the file manager did not answer for {}: {}", item,
              shown.error().message);
    return {};
  }
  log::info(kCommandsTarget, "[desktop] no file manager shows {} ({}); opening its folder", item,
            shown.error().message);
  // An item without a parent, such as the root, is opened itself.
  const std::string folder = parent_path(item, PathStyle::Posix).value_or(item);
  auto folder_uri = file_uri(folder);
  if (!folder_uri) return std::unexpected(folder_uri.error());
  return opener.open_with_system_handler(*folder_uri);
}

}  // namespace diver::files
