// The rules for a new item's name (one path component). They keep the Windows rules on every
// machine, so names stay portable to the portal and to other systems.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace diver::files {

namespace name_messages {
inline constexpr std::string_view kSeparators = "Enter a valid file name without path separators";
inline constexpr std::string_view kNotValid = "This file name is not valid on Windows";
inline constexpr std::string_view kReserved = "This name is reserved by Windows";
}  // namespace name_messages

[[nodiscard]] std::expected<void, std::string> validate_windows_file_name(std::string_view name);

}  // namespace diver::files
