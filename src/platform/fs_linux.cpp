// Thin wrappers over the POSIX calls; every call retries on EINTR where the kernel may
// interrupt it, and every descriptor is opened close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace diver::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

FileKind kind_of(std::uint32_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

FsResult<FileStatus> status_at(int dirfd, const char* path, int flags) {
  struct statx buffer {};
  int rc;
  do {
    rc = ::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT,
                 STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME |
                     STATX_BTIME,
                 &buffer);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  FileStatus status;
  status.kind = kind_of(buffer.stx_mode);
  status.size = buffer.stx_size;
  status.mode = buffer.stx_mode & 07777;
  status.device = (static_cast<std::uint64_t>(buffer.stx_dev_major) << 32) | buffer.stx_dev_minor;
  status.inode = buffer.stx_ino;
  status.links = buffer.stx_nlink;
  status.modified = buffer.stx_mtime.tv_sec;
  status.modified_nsec = buffer.stx_mtime.tv_nsec;
  // Without a birth time the last change of the content is the best the system knows.
  status.created =
      (buffer.stx_mask & STATX_BTIME) != 0 ? buffer.stx_btime.tv_sec : buffer.stx_mtime.tv_sec;
  return status;
}

// The value of one extended attribute of the item itself (not following a final link).
FsResult<std::string> read_attribute(const std::filesystem::path& path, const std::string& name) {
  std::string value;
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return std::unexpected(last_error());
    value.assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return value;
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(last_error());  // ERANGE: it grew; again
  }
}

class LinuxFileSystem final : public FileSystem {
 public:
  FsResult<int> open(const std::filesystem::path& path, OpenIntent intent,
                     std::uint32_t mode) override {
    int flags = O_CLOEXEC;
    switch (intent) {
      case OpenIntent::ReadFollow:
        flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
        break;
      case OpenIntent::StatOnly:
        flags |= O_PATH;
        break;
      case OpenIntent::CreateExclusive:
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
      case OpenIntent::Directory:
        flags |= O_RDONLY | O_DIRECTORY;
        break;
      case OpenIntent::WriteExisting:
        // Non-blocking, so that a FIFO put in the file's place fails the open instead of
        // waiting for a reader.
        flags |= O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
  }

  FsResult<int> reopen_for_reading(int fd) override {
    // The magic link of the descriptor names the inode itself, not a path that could change.
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    int reopened;
    do {
      reopened = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (reopened < 0 && errno == EINTR);
    if (reopened < 0) return std::unexpected(last_error());
    return reopened;
  }

  FsResult<std::size_t> read(int fd, std::span<std::byte> into) override {
    for (;;) {
      ssize_t n = ::read(fd, into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  FsResult<std::size_t> write(int fd, std::span<const std::byte> from) override {
    for (;;) {
      ssize_t n = ::write(fd, from.data(), from.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  FsResult<void> fsync(int fd) override {
    if (::fsync(fd) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> sync_file_system(int fd) override {
    if (::syncfs(fd) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<std::size_t> copy_range(int from, int to, std::size_t max) override {
    for (;;) {
      ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, max, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  FsResult<void> fchmod(int fd, std::uint32_t mode) override {
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> truncate(int fd, std::uint64_t size) override {
    int rc;
    do {
      rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> copy_extended_attributes(const std::filesystem::path& from, int to) override {
    std::string names;
    for (;;) {
      const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
      if (size < 0) {
        if (errno == ENOTSUP) return {};  // a file system without attributes has none to copy
        return std::unexpected(last_error());
      }
      names.assign(static_cast<std::size_t>(size), '\0');
      const ssize_t got = size == 0 ? 0 : ::llistxattr(from.c_str(), names.data(), names.size());
      if (got >= 0) {
        names.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return std::unexpected(last_error());  // ERANGE: it grew; again
    }
    for (std::size_t at = 0; at < names.size();) {
      const std::string name(names.c_str() + at);
      at += name.size() + 1;
      if (name.empty()) continue;
      const bool privileged = name.starts_with("security.") || name.starts_with("trusted.");
      auto value = read_attribute(from, name);
      if (!value) {
        if (value.error() == std::errc::no_message_available) continue;  // removed meanwhile
        if (privileged) continue;
        return std::unexpected(value.error());
      }
      if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
        if (privileged && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) continue;
        return std::unexpected(last_error());
      }
    }
    return {};
  }

  FsResult<FileStatus> fstat(int fd) override { return status_at(fd, "", AT_EMPTY_PATH); }

  void close(int fd) override { ::close(fd); }

  FsResult<FileStatus> lstat(const std::filesystem::path& path) override {
    return status_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  }

  FsResult<FileStatus> stat(const std::filesystem::path& path) override {
    return status_at(AT_FDCWD, path.c_str(), 0);
  }

  FsResult<void> write_back(int fd, std::uint64_t offset, std::uint64_t length) override {
    const unsigned flags =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    int rc;
    do {
      rc = ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), flags);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> make_hard_link(const std::filesystem::path& from,
                                const std::filesystem::path& to) override {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
      return std::unexpected(last_error());
    return {};
  }

  FsResult<void> rename_once(const std::filesystem::path& from, const std::filesystem::path& to,
                             RenameMode mode) override {
    unsigned flags = mode == RenameMode::NoReplace ? RENAME_NOREPLACE : 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
      return std::unexpected(last_error());
    return {};
  }

  FsResult<void> make_directory(const std::filesystem::path& path, std::uint32_t mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> remove_directory(const std::filesystem::path& path) override {
    if (::rmdir(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<std::vector<std::string>> list_names(const std::filesystem::path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(last_error());
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        int error = errno;
        ::closedir(dir);
        if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
        return names;
      }
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
  }

  FsResult<std::string> read_link(const std::filesystem::path& path) override {
    std::string buffer(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(last_error());
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  FsResult<void> make_symlink(const std::string& target,
                              const std::filesystem::path& link) override {
    if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(last_error());
    std::filesystem::path result(resolved);
    ::free(resolved);
    return result;
  }
};

}  // namespace

FileSystem& system_file_system() {
  static LinuxFileSystem fs;
  return fs;
}

std::string error_text(const std::error_code& error) { return error.message(); }

}  // namespace diver::platform
