// Showing an item selected in its folder by the desktop's file manager. When no file manager
// answers for that, the item's folder is opened instead, so the user still gets to see it. The
// item need not exist: the file manager says so itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/file_manager.h"
#include "platform/opener.h"

namespace diver::files {

// Trailing '/' removed; the root keeps its own.
std::string without_trailing_separators(std::string_view path);

// A path holding a double quote (or a line break) is refused with "Invalid path". No
// `file_manager` stands for a machine without one.
[[nodiscard]] std::expected<void, std::string> show_in_folder(platform::FileManager* file_manager,
                                                              platform::Opener& opener,
                                                              std::string_view path);

}  // namespace diver::files
