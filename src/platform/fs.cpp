#include "platform/fs.h"

namespace diver::platform {
namespace {

// The answers of a file system that has no no-replace rename.
bool no_replace_unsupported(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported;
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
    if (auto linked = make_hard_link(from, to); !linked) return linked;
    if (auto removed = remove_file(from); !removed) {
      (void)remove_file(to);
      return removed;
    }
    return {};
  }
  // A folder cannot be linked. A plain rename replaces only an empty folder (a file or a folder
  // with content at `to` makes it fail), so after the check below the one thing it could replace
  // is an empty folder made at `to` in the moment between the check and the rename.
  auto there = lstat(to);
  if (there) return std::unexpected(std::make_error_code(std::errc::file_exists));
  if (there.error() != std::errc::no_such_file_or_directory) return std::unexpected(there.error());
  return rename_once(from, to, RenameMode::Replace);
}

}  // namespace diver::platform
