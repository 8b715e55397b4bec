// Opening an item the way a double click would: a file with its default program, a folder in
// the file manager. The system's default handler decides what opening means; nothing is ever
// run here. A link is judged on where it leads, so that a link cannot reach into a system
// folder; any other item that exists may be opened.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace diver::files {

inline constexpr std::string_view kDanglingLink = "Der Link zeigt ins Leere.";
inline constexpr std::string_view kLinkLeadsOutside =
    "Der Link führt aus deinen Ordnern und Laufwerken heraus und wird nicht geöffnet.";

[[nodiscard]] std::expected<void, std::string> open_file_by_path(platform::Opener& opener,
                                                                 std::string_view path);

// The item's existence, then the hand-over to the default handler; no checks of the path.
[[nodiscard]] std::expected<void, std::string> open_existing_item(
    platform::Opener& opener, const std::filesystem::path& item);

}  // namespace diver::files
