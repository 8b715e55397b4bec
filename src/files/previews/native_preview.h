// The native preview: an existing file handed to the program the desktop associates with it.
// Programs, scripts and desktop launchers are never handed over: "opening" them would run them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/common/open_by_path.h"
#include "platform/opener.h"

namespace diver::files::previews {

inline constexpr std::string_view kFileMissing = "File does not exist";
// The same refusal, and the same test of what opening would run, as a plain open.
inline constexpr std::string_view kRunnableRefused = kProgramNotOpened;

[[nodiscard]] std::expected<void, std::string> open_native_preview_blocking(
    platform::Opener& opener, const std::filesystem::path& path);

}  // namespace diver::files::previews
