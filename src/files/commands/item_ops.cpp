/*
 * Makes one rename that never replaces and sorts the system's answer into moved, other device,
 * destination taken or another failure.
 */
#include "files/commands/item_ops.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FileSystem;

std::unexpected<std::string> system_error(const std::error_code& error) {
  return std::unexpected(platform::error_text(error));
}

}  // namespace

std::expected<RenameOutcome, std::string> try_rename_item(FileSystem& fs, const fs::path& from,
                                                          const fs::path& to) {
  // The rename itself refuses an existing destination, so nothing can slip in between a check and
  // the rename.
  auto renamed = fs.rename(from, to, platform::RenameMode::NoReplace);
  if (renamed) return RenameOutcome::Moved;
  if (renamed.error() == std::errc::cross_device_link) return RenameOutcome::OtherDevice;
  if (renamed.error() == std::errc::file_exists)
    return std::unexpected(std::string(kDestinationExists));
  return system_error(renamed.error());
}

}  // namespace diver::files
