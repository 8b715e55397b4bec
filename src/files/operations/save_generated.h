// Saving a file the page generated into a folder, never replacing anything: the wanted name,
// else the first free "<stem> (n)<ext>" for n up to 9,999. Each attempt creates the file in
// create-new mode, so a name another program takes between two attempts is simply passed over.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace diver::files {

namespace save_messages {
inline constexpr std::string_view kNoFolder = "Destination folder does not exist";
inline constexpr std::string_view kInvalidName = "Enter a valid output file name";
inline constexpr std::string_view kTooMany = "Too many files with the same name";
}  // namespace save_messages

// The path of the new file, flushed to the disk; a failure leaves no new file behind.
[[nodiscard]] std::expected<std::string, std::string> save_generated_file_blocking(
    platform::FileSystem& fs, const std::string& destination_directory,
    const std::string& file_name, std::span<const std::uint8_t> bytes);

}  // namespace diver::files
