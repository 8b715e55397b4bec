// The item operations a move is made of: a rename that never replaces, a copy through a hidden
// staging sibling for moves between volumes, and the removal of an item with its whole tree.
// All of them go through the file-system seam.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/operation_state.h"
#include "platform/fs.h"

namespace diver::files {

inline constexpr std::string_view kDestinationExists = "Destination already exists";
inline constexpr std::string_view kOperationCancelled = "Operation cancelled";
inline constexpr std::string_view kInvalidDestination = "Invalid destination";
inline constexpr std::string_view kNotRegularFile = "Das ist keine gewöhnliche Datei.";

enum class RenameOutcome { Moved, OtherDevice };

// Renames without ever replacing what is at `to` (an item created there since any earlier
// check makes it answer "Destination already exists"); OtherDevice when the two paths lie on
// different devices, so the caller copies; otherwise the system's text.
[[nodiscard]] std::expected<RenameOutcome, std::string> try_rename_item(
    platform::FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

// A hidden sibling of `destination` for staging: ".filesSystem-part-<pid>-<n>".
std::filesystem::path staging_sibling(const std::filesystem::path& destination);

// Copies `from` (a folder with its whole tree) into a staging sibling of `to`, adding copied
// bytes to `state.bytes_copied`, then moves the staging item to `to` without replacing. FIFOs,
// sockets and devices are never opened: meeting one ends the copy. On any failure the staging
// item is removed and the source is untouched.
[[nodiscard]] std::expected<void, std::string> copy_via_staging(platform::FileSystem& fs,
                                                                FileOperationState& state,
                                                                const std::filesystem::path& from,
                                                                const std::filesystem::path& to);

// Removes a file or link, or a folder with its whole tree; the system's text on failure.
[[nodiscard]] std::expected<void, std::string> remove_item(platform::FileSystem& fs,
                                                           const std::filesystem::path& path);

}  // namespace diver::files
