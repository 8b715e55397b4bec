// The copy engine: puts a copy of a file, link or folder tree at a destination without ever
// leaving a half-written item under the destination's name. It copies into a staging sibling
// ".filesSystem-part-<pid>-<n>", flushes it to the disk (a lone file by its fsync; a tree by
// one flush of its file system and of its top folder once everything is written, or file by
// file and folder by folder where the file system's flush of the whole is not to be trusted),
// renames it into place with a rename that never replaces, and flushes the folder that
// received it. It also removes items, removes exactly what a cross-volume move copied, and
// finds keep-both names.
//
// After a power cut: the destination's name holds nothing new, or the complete copy. All of
// the copy is on the disk before the rename gives it that name, and the rename is one step of
// the file system. A cut during the copy leaves the partial staging sibling; a cut between the
// rename and the flush of the receiving folder may bring the complete copy back under its
// staging name. Neither is removed by itself later. Not guaranteed where the device or the file
// system ignores flushes (a disk that acknowledges writes still in its volatile cache); time
// stamps, owners and extended attributes are not copied at all.
//
// Files are copied in the kernel where it can (copy_file_range, which shares extents on file
// systems with reflinks), else through one 1 MiB buffer per copy; either way the cancel request
// is checked and the copied bytes counted at least every 1 MiB. Links are copied as links.
// FIFOs, sockets and devices are never read and never block: meeting one refuses the item.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/operation_state.h"
#include "platform/fs.h"
#include "platform/trash.h"

namespace diver::files {

inline constexpr std::size_t kCopyChunk = 1 << 20;

namespace copy_messages {
inline constexpr std::string_view kCancelled = "Operation cancelled";
inline constexpr std::string_view kInvalidDestination = "Invalid destination";
}  // namespace copy_messages

// The system's text of an error: its message and " (os error <code>)".
std::string os_error_text(const std::error_code& error);

// What one copy took from the source, in copy order (a folder before what it holds), so that
// a move removes exactly that and nothing that appeared or changed meanwhile.
struct CopiedEntry {
  std::filesystem::path path;
  platform::FileKind kind = platform::FileKind::Other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint32_t modified_nsec = 0;
};
using CopyManifest = std::vector<CopiedEntry>;

struct CopyEngine {
  platform::FileSystem& fs;
  FileOperationState& state;
};

// "<parent>/.filesSystem-part-<pid>-<n>" beside `destination`.
std::filesystem::path staging_path_for(const std::filesystem::path& destination);

// Copies `from` to `to`, which must not exist; fills `manifest` when given. What was written
// before a failure stays: the callers remove the whole staging item.
[[nodiscard]] std::expected<void, std::string> copy_tree(const CopyEngine& engine,
                                                         const std::filesystem::path& from,
                                                         const std::filesystem::path& to,
                                                         CopyManifest* manifest = nullptr);

// Copies into a staging sibling and renames it to `to`. Success: the complete copy has the
// destination's name. Failure: nothing new is left under that name and no staging item stays
// (unless its removal fails too).
[[nodiscard]] std::expected<void, std::string> copy_via_staging(const CopyEngine& engine,
                                                                const std::filesystem::path& from,
                                                                const std::filesystem::path& to,
                                                                CopyManifest* manifest = nullptr);

// Like `copy_via_staging`, but once the copy is complete an item at `to` goes to the trash
// and the copy takes its name. An item at `to` that is the source or holds it is refused
// before anything is copied.
[[nodiscard]] std::expected<void, std::string> copy_replacing_destination(
    const CopyEngine& engine, platform::Trash& trash, const std::filesystem::path& from,
    const std::filesystem::path& to);

// Refuses when the item at `destination` is `source` itself or a folder holding it (by
// device and inode, so no spelling or link hides it). Nothing at `destination` passes.
[[nodiscard]] std::expected<void, std::string> check_replaceable(
    platform::FileSystem& fs, const std::filesystem::path& source,
    const std::filesystem::path& destination);

// Renames `staging` to `destination` without replacing, then flushes the receiving folder.
[[nodiscard]] std::expected<void, std::string> place_staging(
    platform::FileSystem& fs, const std::filesystem::path& staging,
    const std::filesystem::path& destination);

// Removes a file or link, or a folder with its tree (links inside removed as links).
[[nodiscard]] std::expected<void, std::string> remove_tree(platform::FileSystem& fs,
                                                           const std::filesystem::path& path);

// Removes what `manifest` records, newest first, each only while it is still the very item
// that was copied (device, inode, size, modification time). The items left because they
// appeared or changed meanwhile are answered; a removal the system refuses is the error.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> remove_copied(
    platform::FileSystem& fs, const CopyManifest& manifest);

// The keep-both destination for `name` in `folder`: the name itself when free, else
// "<stem> - Copy", "<stem> - Copy (2)" … "(9999)", the extension kept.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_free_copy_name(
    platform::FileSystem& fs, const std::filesystem::path& source,
    const std::filesystem::path& folder, std::string_view name);

// `find_free_copy_name` for the source's own last name.
[[nodiscard]] std::expected<std::filesystem::path, std::string> keep_both_destination(
    platform::FileSystem& fs, const std::filesystem::path& source,
    const std::filesystem::path& folder);

}  // namespace diver::files
