// The rename a move starts with: it never replaces, and tells a move between volumes (which
// the copy engine then makes) from a failure. Through the file-system seam.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/operation_state.h"
#include "platform/fs.h"

namespace diver::files {

inline constexpr std::string_view kDestinationExists = "Destination already exists";
inline constexpr std::string_view kInvalidDestination = "Invalid destination";
inline constexpr std::string_view kNotRegularFile = "Das ist keine gewöhnliche Datei.";

enum class RenameOutcome { Moved, OtherDevice };

// Renames without ever replacing what is at `to` (an item created there since any earlier
// check makes it answer "Destination already exists"); OtherDevice when the two paths lie on
// different devices, so the caller copies; otherwise the system's text.
[[nodiscard]] std::expected<RenameOutcome, std::string> try_rename_item(
    platform::FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace diver::files
