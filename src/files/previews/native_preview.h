// The native preview: an existing file handed to the program the desktop associates with it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace diver::files::previews {

inline constexpr std::string_view kFileMissing = "File does not exist";

[[nodiscard]] std::expected<void, std::string> open_native_preview_blocking(
    platform::Opener& opener, const std::filesystem::path& path);

}  // namespace diver::files::previews
