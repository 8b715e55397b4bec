// Packing a selection into a new ZIP archive: each selected item becomes a top-level entry
// with everything below it; files are deflated at level 6, folders stored; times and modes are
// fixed, so the same input gives the same bytes. The archive is written to a staging file in
// the destination, flushed and renamed into place; links are refused, never followed.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace diver::files {

namespace zip_create_messages {
inline constexpr std::string_view kChoose = "Choose files and a destination folder";
inline constexpr std::string_view kNeedsZip = "Archive name must end in .zip";
inline constexpr std::string_view kExists = "Archive already exists: {}";
inline constexpr std::string_view kSourceGone = "Source no longer exists: {}";
inline constexpr std::string_view kInvalidSource = "Invalid source path";
inline constexpr std::string_view kLink = "Archive cannot safely include a symbolic link: {}";
inline constexpr std::string_view kDuplicate = "Duplicate archive entry: {}";
inline constexpr std::string_view kBackslash =
    "Archive cannot include a name with a backslash, which unpacks as a folder separator: {}";
inline constexpr std::string_view kLargeFile = "Large file option has not been set";
inline constexpr std::string_view kAppeared = "Archive appeared while writing";
}  // namespace zip_create_messages

// The blocking body of `create_zip_archive`: the archive's path. It stops between pieces when
// `stop` is asked (without one: the stop of the runtime whose thread runs it), failing with
// "Operation cancelled" and leaving nothing behind.
[[nodiscard]] std::expected<std::string, std::string> create_zip_archive_blocking(
    platform::FileSystem& fs, const std::vector<std::string>& sources,
    const std::string& destination, const std::string& archive_name);
[[nodiscard]] std::expected<std::string, std::string> create_zip_archive_blocking(
    platform::FileSystem& fs, const std::vector<std::string>& sources,
    const std::string& destination, const std::string& archive_name, std::stop_token stop);

}  // namespace diver::files
