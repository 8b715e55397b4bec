// Opening an item the way a double click would: a file with its default program, a folder in
// the file manager. The path passes the open-mode rules, and a link is also judged on where it
// leads, so neither can open something inside a system folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace diver::files {

inline constexpr std::string_view kDanglingLink = "Der Link zeigt ins Leere.";
inline constexpr std::string_view kLinkLeadsOutside =
    "Der Link führt aus deinen Ordnern und Laufwerken heraus und wird nicht geöffnet.";

[[nodiscard]] std::expected<void, std::string> open_file_by_path(platform::Opener& opener,
                                                                 std::string_view path);

}  // namespace diver::files
