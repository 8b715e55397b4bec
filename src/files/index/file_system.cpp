#include "files/index/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace diver::files::index {

namespace {

std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

FileKind kind_of(std::uint16_t mode) {
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

std::expected<FileMetadata, std::string> stat_at(int dir_fd, const char* name, int flags) {
  struct statx buffer {};
  if (::statx(dir_fd, name, flags | AT_STATX_SYNC_AS_STAT,
              STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &buffer) != 0)
    return std::unexpected(os_error(errno));
  FileMetadata out;
  out.kind = kind_of(buffer.stx_mode);
  out.size = static_cast<std::int64_t>(buffer.stx_size);
  out.modified = unix_seconds_or_zero(buffer.stx_mtime.tv_sec);
  std::optional<std::int64_t> created;
  if (buffer.stx_mask & STATX_BTIME) created = buffer.stx_btime.tv_sec;
  out.added = added_at_seconds(created, buffer.stx_mtime.tv_sec);
  return out;
}

// Entries whose kind the listing already tells and that the index never records (links, FIFOs,
// sockets, devices) need no stat of their own.
std::optional<FileKind> kind_without_stat(unsigned char type) {
  switch (type) {
    case DT_LNK:
      return FileKind::Symlink;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return FileKind::Other;
    default:
      return std::nullopt;
  }
}

// As much as opendir reads at a time: most folders take one call, and one more finds the end.
constexpr std::size_t kListingBufferSize = 32 << 10;

class SystemFileSystem final : public FileSystem {
 public:
  std::expected<FileMetadata, std::string> metadata(const std::filesystem::path& path,
                                                    FollowLinks follow) override {
    return stat_at(AT_FDCWD, path.c_str(), follow == FollowLinks::No ? AT_SYMLINK_NOFOLLOW : 0);
  }

  std::expected<std::vector<DirectoryEntry>, std::string> read_directory(
      const std::filesystem::path& path) override {
    std::vector<DirectoryEntry> entries;
    auto listed = visit_directory(
        path.string(), [&](std::string_view name, std::expected<FileMetadata, std::string> meta) {
          entries.push_back({std::string(name), std::move(meta)});
        });
    if (!listed) return std::unexpected(listed.error());
    return entries;
  }

  std::expected<void, std::string> visit_directory(const std::string& path,
                                                   const EntryVisitor& visit) override {
    // A folder swapped for a link after it was looked at is not followed out of its tree.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, os_error(errno)));
    // getdents64 straight into a buffer on the stack: opendir would add an fstat, two fcntl
    // calls and an allocation per folder, which a walk of many small folders feels.
    alignas(dirent64) char buffer[kListingBufferSize];
    int error = 0;
    while (true) {
      const ssize_t read = ::getdents64(fd, buffer, sizeof buffer);
      if (read < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (read == 0) break;
      for (ssize_t at = 0; at < read;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (auto kind = kind_without_stat(entry->d_type)) {
          FileMetadata known;
          known.kind = *kind;
          visit(name, known);
        } else {
          visit(name, stat_at(fd, entry->d_name, AT_SYMLINK_NOFOLLOW));
        }
      }
    }
    ::close(fd);
    if (error != 0) return std::unexpected(fmt::format("{}: {}", path, os_error(error)));
    return {};
  }
};

std::atomic<FileSystem*> installed{nullptr};

}  // namespace

std::int64_t unix_seconds_or_zero(std::int64_t seconds) { return seconds < 0 ? 0 : seconds; }

std::int64_t added_at_seconds(std::optional<std::int64_t> created, std::int64_t modified) {
  if (created && *created >= 0) return *created;
  return unix_seconds_or_zero(modified);
}

std::expected<void, std::string> FileSystem::visit_directory(const std::string& path,
                                                             const EntryVisitor& visit) {
  auto listed = read_directory(path);
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (DirectoryEntry& entry : *listed) visit(entry.name, std::move(entry.metadata));
  return {};
}

FileSystem& system_file_system() {
  static SystemFileSystem instance;
  return instance;
}

FileSystem& file_system() {
  FileSystem* fs = installed.load();
  return fs != nullptr ? *fs : system_file_system();
}

void set_file_system_for_testing(FileSystem* fs) { installed.store(fs); }

}  // namespace diver::files::index
