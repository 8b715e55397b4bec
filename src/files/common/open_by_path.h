// Opening an item the way a double click would: a file with its default program, a folder in
// the file manager. The path passes the open-mode rules, and a link is also judged on where it
// leads, so neither can open something inside a system folder. Programs, scripts and desktop
// launchers are refused: handing them to their default handler may run them.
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
inline constexpr std::string_view kProgramNotOpened =
    "Diese Datei ist ein Programm, Skript oder Starter und wird nicht geöffnet.";

[[nodiscard]] std::expected<void, std::string> open_file_by_path(platform::Opener& opener,
                                                                 std::string_view path);

// Everything after the text check: the link and open rules, the item's existence, the refusal
// of programs, then the hand-over to the default handler.
[[nodiscard]] std::expected<void, std::string> open_item(platform::Opener& opener,
                                                         const std::filesystem::path& item);

// Whether a regular file (links followed) would start a program when opened: a file with an
// execute bit that the kernel runs ("#!" or an ELF image, or one it cannot read), or a file of
// a program, script or launcher type.
bool is_program_or_launcher(const std::filesystem::path& item);

}  // namespace diver::files
