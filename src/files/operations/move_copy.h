// Moving and copying selections into a folder with a conflict policy (skip, keep both,
// replace), and copying one item to a named destination, as the process-wide file operation:
// one at a time, counted for the page's progress polls, stopped by its cancel request.
//
// A problem with one item becomes a failure entry and the next item follows. Every final
// rename never replaces; "replace" stages the new item first and only then sends the old one
// to the trash, never when that old item is the source or holds it. A move between volumes
// removes only what it copied: what appeared or changed in the source meanwhile stays there
// and is reported.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/operation_state.h"
#include "files/path_safety.h"
#include "platform/fs.h"
#include "platform/trash.h"

namespace diver::files {

enum class ConflictPolicy { Skip, KeepBoth, Replace };

inline constexpr std::string_view kInvalidConflictPolicy = "Invalid conflict policy";
inline constexpr std::string_view kIntoItself = "A folder cannot be copied or moved into itself";
inline constexpr std::string_view kSourceGone = "Source no longer exists";

// What a move and a copy do with an existing name when the page names no policy.
inline constexpr ConflictPolicy kMoveDefaultPolicy = ConflictPolicy::Skip;
inline constexpr ConflictPolicy kCopyDefaultPolicy = ConflictPolicy::KeepBoth;

// "skip", "keep_both" or "replace" exactly; none gives `fallback`.
[[nodiscard]] std::expected<ConflictPolicy, std::string> parse_conflict_policy(
    const std::optional<std::string>& text, ConflictPolicy fallback);

struct OperationFailure {
  std::string path;
  std::string error;
};

struct FileOperationResult {
  std::uint64_t completed = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> destinations;
  std::vector<OperationFailure> failures;
};

nlohmann::ordered_json to_json(const FileOperationResult& result);

struct OperationServices {
  platform::FileSystem& fs;
  FileOperationState& state;
  platform::Trash& trash;
  // The protected-location rules that the item a replace sends to the trash must pass, as an
  // item the user deletes does. The commands give the rules they checked every other path
  // with; without them (a body run on its own) the replaced item is not checked either.
  std::shared_ptr<const ProtectedLocations> protection = {};
};

// Refuses a folder moved or copied into itself or below itself (canonical paths compared).
[[nodiscard]] std::expected<void, std::string> check_not_into_itself(
    platform::FileSystem& fs, const std::filesystem::path& source,
    const std::filesystem::path& folder);

// A move between volumes: the complete copy takes the destination's name, then the source is
// removed, but only what was copied and is still as it was; what appeared or changed in the
// source meanwhile stays there and is named in the error.
[[nodiscard]] std::expected<void, std::string> move_by_copy(
    platform::FileSystem& fs, FileOperationState& state, const std::filesystem::path& source,
    const std::filesystem::path& destination);

// The blocking bodies, with the policy the command parsed. Whole-command failures (destination
// folder, lock) are the error; per-item ones are in the result.
[[nodiscard]] std::expected<FileOperationResult, std::string> move_items_blocking(
    const OperationServices& services, std::span<const std::string> sources,
    const std::string& destination_directory, ConflictPolicy policy);
[[nodiscard]] std::expected<FileOperationResult, std::string> copy_items_blocking(
    const OperationServices& services, std::span<const std::string> sources,
    const std::string& destination_directory, ConflictPolicy policy);
[[nodiscard]] std::expected<FileOperationResult, std::string> copy_file_blocking(
    const OperationServices& services, const std::string& source, const std::string& destination);

}  // namespace diver::files
