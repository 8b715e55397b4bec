// The single-item commands: move one item to a new full path, send one item to the trash,
// rename one item in its folder, create one folder. Each checks its paths with the path-safety
// rules before it touches anything; none writes to the file index (its watchers see the change).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/operation_state.h"
#include "platform/fs.h"
#include "platform/trash.h"

namespace diver::files {

inline constexpr std::string_view kInvalidPath = "Invalid path";

struct MovePlan {
  std::filesystem::path source;
  std::filesystem::path destination;
};

// The checks of `move_file` before any work: the source in mode Modify, the destination in
// mode Write, its final name, and that nothing is at the destination yet.
[[nodiscard]] std::expected<MovePlan, std::string> prepare_move(platform::FileSystem& fs,
                                                                std::string_view source,
                                                                std::string_view destination);

// The blocking part of `move_file`: a no-replace rename, or between volumes a copy through a
// staging sibling and the removal of the source, as the process-wide file operation.
[[nodiscard]] std::expected<void, std::string> move_file_blocking(platform::FileSystem& fs,
                                                                  FileOperationState& operations,
                                                                  const MovePlan& plan);

// The check of `delete_item` (mode Modify), then the hand-over to the trash.
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare_delete(
    std::string_view path);
[[nodiscard]] std::expected<void, std::string> trash_item_blocking(
    platform::Trash& trash, const std::filesystem::path& path);

[[nodiscard]] std::expected<void, std::string> rename_item(platform::FileSystem& fs,
                                                           std::string_view path,
                                                           std::string_view new_name);

[[nodiscard]] std::expected<void, std::string> create_folder(platform::FileSystem& fs,
                                                             std::string_view path);

}  // namespace diver::files
