// Questions about a planned transfer into a folder, answered by reading metadata only: which
// operation a drop performs by default ("move" when every item lies on the destination's
// volume, else "copy"), and which items already have a namesake in the folder.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace diver::files {

inline constexpr std::string_view kNoFilesSelected = "No files were selected";

struct FileConflict {
  std::string source;
  std::string destination;
};

nlohmann::ordered_json to_json(const std::vector<FileConflict>& conflicts);

// "move" or "copy". Volumes are compared by the device of each item, links followed.
[[nodiscard]] std::expected<std::string, std::string> preferred_drop_operation_blocking(
    platform::FileSystem& fs, std::span<const std::string> sources,
    const std::string& destination_directory);

// The items whose name is taken in the folder (by anything, a dangling link too).
[[nodiscard]] std::expected<std::vector<FileConflict>, std::string> find_file_conflicts_blocking(
    platform::FileSystem& fs, std::span<const std::string> sources,
    const std::string& destination_directory);

}  // namespace diver::files
