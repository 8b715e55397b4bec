// The native preview: an existing file handed to the program the desktop associates with it.
// Programs, scripts and desktop launchers are never handed over: "opening" them would run them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace diver::files::previews {

inline constexpr std::string_view kFileMissing = "File does not exist";
inline constexpr std::string_view kRunnableRefused =
    "Programs, scripts and launchers are not opened as a preview";

// True for a file that opening could run: executable mode bits, a "#!" or ELF start, or a
// content type that is a program, a script or a launcher.
bool is_runnable_file(const std::filesystem::path& path);

[[nodiscard]] std::expected<void, std::string> open_native_preview_blocking(
    platform::Opener& opener, const std::filesystem::path& path);

}  // namespace diver::files::previews
