/*
 * Writes the content to a sibling file and renames it over the target. The sibling shares the
 * target's folder, and each failure before the rename succeeds removes it once it has been opened.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace diver::platform {

namespace {
std::string os_error(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}
}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // Truncation clears what an interrupted run may have left; a symbolic link under this name makes
  // the open fail.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(os_error("cannot create", tmp));
  const char* at = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t wrote = ::write(fd, at, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // The text is built first, since close and unlink may change errno.
      auto error = os_error("cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(error);
    }
    // A write may be partial: 4096 of 10000 bytes leaves 5904 for the next round.
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  // Must precede the rename, or the new name could reach the disk before its data.
  if (::fsync(fd) != 0) {
    auto error = os_error("cannot flush", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(error);
  }
  if (::close(fd) != 0) {
    auto error = os_error("cannot close", tmp);
    ::unlink(tmp.c_str());
    return std::unexpected(error);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto error = os_error("cannot replace", path);
    ::unlink(tmp.c_str());
    return std::unexpected(error);
  }
  std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent part and lies in the current folder.
  if (folder.empty()) folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // best effort: the new content is already in place
    ::close(dir);
  }
  return {};
}

}  // namespace diver::platform
