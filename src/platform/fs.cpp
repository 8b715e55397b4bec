#include "platform/fs.h"

namespace diver::platform {
namespace {

// The answers of a file system that has no no-replace rename.
bool no_replace_unsupported(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported;
}

// The answers of a file system that keeps one name per file (FAT, exFAT, many FUSE mounts).
bool no_hard_links(const std::error_code& error) {
  return error == std::errc::operation_not_permitted ||
         error == std::errc::function_not_supported || error == std::errc::operation_not_supported;
}

}  // namespace

FsResult<void> FileSystem::rename(const std::filesystem::path& from,
                                  const std::filesystem::path& to, RenameMode mode) {
  auto renamed = rename_once(from, to, mode);
  if (renamed || mode != RenameMode::NoReplace || !no_replace_unsupported(renamed.error()))
    return renamed;
  auto status = lstat(from);
  if (!status) return std::unexpected(status.error());
  if (status->kind != FileKind::Directory) {
    // The link fails when the name is taken, so nothing is ever replaced; until the old name
    // goes the item has both.
    auto linked = make_hard_link(from, to);
    if (linked) {
      if (auto removed = remove_file(from); !removed) {
        (void)remove_file(to);
        return removed;
      }
      return {};
    }
    if (!no_hard_links(linked.error())) return linked;
  }
  // A folder cannot be linked, and FAT, exFAT and most FUSE mounts link nothing: a plain rename
  // after a check that the name is free. The window: an item made at `to` by someone else
  // between the check and the rename is replaced by it, a file or link when a file is renamed,
  // an empty folder when a folder is (anything else there makes the rename fail). Nothing that
  // was there at the check is ever replaced.
  auto there = lstat(to);
  if (there) return std::unexpected(std::make_error_code(std::errc::file_exists));
  if (there.error() != std::errc::no_such_file_or_directory) return std::unexpected(there.error());
  return rename_once(from, to, RenameMode::Replace);
}

FsResult<void> flush_folder(FileSystem& fs, const std::filesystem::path& folder) {
  auto fd = fs.open(folder, OpenIntent::Directory);
  if (!fd) return std::unexpected(fd.error());
  FdCloser closer(fs, *fd);
  return fs.fsync(*fd);
}

}  // namespace diver::platform
