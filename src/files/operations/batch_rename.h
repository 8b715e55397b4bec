// Batch renaming: every selected item gets prefix + old stem + suffix + its extension. All new
// names are planned and checked before the first rename; when a rename fails part way, the
// renames already done are undone newest first, and the error says whether all were undone.
// Every rename never replaces, so a name taken meanwhile by another program is kept.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace diver::files {

inline constexpr std::size_t kMaxBatchRename = 10000;

namespace rename_messages {
inline constexpr std::string_view kNothingToDo = "Choose files and enter a prefix or suffix";
inline constexpr std::string_view kTooMany = "Too many files selected";
inline constexpr std::string_view kDuplicateTargets = "Multiple files would receive the same name";
inline constexpr std::string_view kItemAndItsFolder =
    "An item and the folder that holds it cannot be renamed in one batch";
inline constexpr std::string_view kRolledBack = "earlier renames were rolled back";
}  // namespace rename_messages

using CompletedRename = std::pair<std::filesystem::path, std::filesystem::path>;

// Undoes `done` newest first; "earlier renames were rolled back", or "rollback incomplete: …"
// with what could not be undone.
std::string roll_back_renames(platform::FileSystem& fs, const std::vector<CompletedRename>& done);

// The new paths in request order, or the first failure's text.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> batch_rename_blocking(
    platform::FileSystem& fs, std::span<const std::string> paths, std::string_view prefix,
    std::string_view suffix);

}  // namespace diver::files
