/*
 * Claims a free name by creating the file, then writes the bytes straight under that final name,
 * with no staging item and no rename. Other programs can therefore see the file while it is still
 * being filled. Folder and name are checked before anything is created, and numbered names are
 * built from the checked one. Once a file has been created, a failed write or flush ends the call
 * and does not move on to the next number.
 */
#include "files/operations/save_generated.h"

#include <fmt/format.h>

#include <filesystem>

#include "files/operations/copy_engine.h"
#include "files/operations/log_target.h"
#include "files/operations/selection_checks.h"
#include "logging/log.h"

namespace diver::files {
namespace {

using platform::FdCloser;
using platform::OpenIntent;

// Refusing both separators keeps the name a single component, so the joined path cannot leave the
// destination folder.
bool valid_output_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  // U+0080 to U+009F arrive as the two bytes C2 80 to C2 9F.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (static_cast<unsigned char>(name[i]) == 0xc2 &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9f)
      return false;
  }
  return name.back() != ' ' && name.back() != '.';
}

std::expected<void, std::string> write_all(platform::FileSystem& fs, int fd,
                                           std::span<const std::uint8_t> bytes) {
  auto rest = std::as_bytes(bytes);
  // One write may take fewer bytes than offered, so the rest shrinks by the count returned. Empty
  // input skips the loop and is still flushed.
  while (!rest.empty()) {
    auto wrote = fs.write(fd, rest);
    if (!wrote) return std::unexpected(os_error_text(wrote.error()));
    rest = rest.subspan(*wrote);
  }
  if (auto synced = fs.fsync(fd); !synced) return std::unexpected(os_error_text(synced.error()));
  return {};
}

}  // namespace

std::expected<std::string, std::string> save_generated_file_blocking(
    platform::FileSystem& fs, const std::string& destination_directory,
    const std::string& file_name, std::span<const std::uint8_t> bytes) {
  auto folder = fs.stat(destination_directory);
  if (!folder || folder->kind != platform::FileKind::Directory)
    return std::unexpected(std::string(save_messages::kNoFolder));
  if (!valid_output_name(file_name))
    return std::unexpected(std::string(save_messages::kInvalidName));
  std::string stem = file_name;
  std::string extension;
  // Only the last dot splits: "a.tar.gz" is numbered "a.tar (1).gz". A dot at position 0 starts no
  // extension, so ".env" becomes ".env (1)".
  if (auto dot = file_name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = file_name.substr(0, dot);
    extension = file_name.substr(dot);
  }
  for (int n = 0; n <= 9999; ++n) {
    const std::string name = n == 0 ? file_name : fmt::format("{} ({}){}", stem, n, extension);
    const std::string path = join_path_text(destination_directory, name);
    auto fd = fs.open(path, OpenIntent::CreateExclusive, 0666);
    if (!fd) {
      // Only a taken name leads to the next number; other errors end the search at once.
      if (fd.error() == std::errc::file_exists) continue;
      return std::unexpected(os_error_text(fd.error()));
    }
    std::expected<void, std::string> written;
    {
      FdCloser closer(fs, *fd);
      written = write_all(fs, *fd, bytes);
    }
    if (!written) {
      // The caller gets the write error even when this removal fails; that second failure is only
      // logged.
      if (auto removed = fs.remove_file(path); !removed)
        log::warn(kOperationsTarget,
                  "[desktop] the partly written file {} could not be removed: {}", path,
                  os_error_text(removed.error()));
      return std::unexpected(written.error());
    }
    return path;
  }
  return std::unexpected(std::string(save_messages::kTooMany));
}

}  // namespace diver::files
