// Thin wrappers over the POSIX calls; every call retries on EINTR where the kernel may
// interrupt it, and every descriptor is opened close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "platform/fs_checked.h"

namespace diver::platform {

// The system calls ignore this value when the name is absolute; a relative name would be resolved
// against the process's current directory.
const int kNoFolder = AT_FDCWD;

namespace {

// Has to be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Looks at the file type bits of a raw mode, so it needs the mode before those bits are masked
// off. FIFOs, sockets and devices all become Other.
FileKind kind_of(std::uint32_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

// Common to `fstat`, `lstat` and `stat`, which differ only in the folder, path and flags they
// pass. statx is used rather than the older stat calls because it can also report a birth time.
FsResult<FileStatus> status_at(int dirfd, const char* path, int flags) {
  struct statx buffer {};
  int rc;
  do {
    rc = ::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT,
                 STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO |
                     STATX_SIZE | STATX_MTIME | STATX_BTIME,
                 &buffer);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  FileStatus status;
  status.kind = kind_of(buffer.stx_mode);
  status.size = buffer.stx_size;
  // Drops the file type and keeps the permissions with the set-user-ID, set-group-ID and sticky
  // bits: 0100644 becomes 0644, and 0104755 becomes 04755.
  status.mode = buffer.stx_mode & 07777;
  // Packs both halves of the device number into one value: device 8:1 becomes 0x800000001. This is
  // not the system's own dev_t encoding, so compare it only with other `FileStatus` values.
  status.device = (static_cast<std::uint64_t>(buffer.stx_dev_major) << 32) | buffer.stx_dev_minor;
  status.inode = buffer.stx_ino;
  status.links = buffer.stx_nlink;
  status.owner = buffer.stx_uid;
  status.group = buffer.stx_gid;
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
    // Asks for the size first and then reads the value. The attribute may change between the two
    // calls, hence the loop.
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return std::unexpected(last_error());
    value.assign(static_cast<std::size_t>(size), '\0');
    // With an empty buffer the second call would only report the size again, so an empty value is
    // returned here.
    if (size == 0) return value;
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) {
      // The value may have shrunk since its size was asked, so the string is cut to what was
      // really read.
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(last_error());  // ERANGE: it grew; again
  }
}

// Holds no state of its own, so one instance can serve several threads; what they share is the
// descriptors and the files themselves.
class LinuxFileSystem final : public FileSystem {
 public:
  FsResult<int> open(const std::filesystem::path& path, OpenIntent intent,
                     std::uint32_t mode) override {
    return open_at(AT_FDCWD, path, intent, mode);
  }

  // Turns the intent into open flags. `open` comes through here too, with the current directory as
  // its folder.
  FsResult<int> open_at(int folder, const std::filesystem::path& name, OpenIntent intent,
                        std::uint32_t mode) override {
    int flags = O_CLOEXEC;
    switch (intent) {
      case OpenIntent::ReadFollow:
        // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a
        // terminal from becoming the process's controlling one.
        flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
        break;
      case OpenIntent::ReadNoFollow:
        flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
        break;
      case OpenIntent::StatOnly:
        flags |= O_PATH;
        break;
      case OpenIntent::Probe:
        // The two flags together give a handle on a link itself, which is what `read_link_of`
        // needs and what `fstat` then reports as a Symlink.
        flags |= O_PATH | O_NOFOLLOW;
        break;
      case OpenIntent::CreateExclusive:
        // O_EXCL makes any existing name fail with EEXIST, even a link whose target is missing.
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
      case OpenIntent::Directory:
        flags |= O_RDONLY | O_DIRECTORY;
        break;
      case OpenIntent::DirectoryNoFollow:
        flags |= O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
        break;
      case OpenIntent::WriteExisting:
        // Non-blocking, so that a FIFO put in the file's place fails the open instead of
        // waiting for a reader.
        flags |= O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        break;
    }
    int fd;
    do {
      // The kernel looks at `mode` only when O_CREAT is set, so it matters for CreateExclusive
      // alone.
      fd = ::openat(folder, name.c_str(), flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
  }

  FsResult<int> reopen_for_reading(int fd) override {
    // The magic link of the descriptor names the inode itself, not a path that could change.
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    int reopened;
    do {
      // Gives a second, independent descriptor with its own offset at the start. `fd` stays open
      // and is still the caller's to close.
      reopened = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (reopened < 0 && errno == EINTR);
    if (reopened < 0) return std::unexpected(last_error());
    return reopened;
  }

  // May return fewer bytes than asked for; 0 means the end of the file or an empty `into`. Callers
  // that need all the bytes have to loop.
  FsResult<std::size_t> read(int fd, std::span<std::byte> into) override {
    for (;;) {
      ssize_t n = ::read(fd, into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  // A short count is a success here, so the caller has to write the remainder itself.
  FsResult<std::size_t> write(int fd, std::span<const std::byte> from) override {
    for (;;) {
      ssize_t n = ::write(fd, from.data(), from.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  // A failure goes straight to the caller. After a write-back error a second fsync can succeed
  // although the data never reached the disk, so a later success does not cancel an earlier
  // failure.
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
      // Null offsets make the kernel use and advance the offsets of both descriptors, so repeated
      // calls carry on where the last one stopped.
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
      // Cuts the file or extends it with zeros. The descriptor's offset stays where it was, even
      // beyond the new end.
      rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    return {};
  }

  // Lists the names first and then copies the values one by one. Attributes copied before a
  // failure stay on `to`; nothing is rolled back.
  FsResult<void> copy_extended_attributes(const std::filesystem::path& from, int to) override {
    std::string names;
    for (;;) {
      const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
      if (size < 0) {
        if (errno == ENOTSUP) return {};  // a file system without attributes has none to copy
        return std::unexpected(last_error());
      }
      names.assign(static_cast<std::size_t>(size), '\0');
      // An empty list skips the second call, which would only return the size again when given an
      // empty buffer.
      const ssize_t got = size == 0 ? 0 : ::llistxattr(from.c_str(), names.data(), names.size());
      if (got >= 0) {
        names.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return std::unexpected(last_error());  // ERANGE: it grew; again
    }
    // The names lie one after another, each ended by a NUL. For "user.a" and "user.b" the list is
    // 14 bytes long: `at` goes from 0 to 7 to 14 and the loop ends.
    for (std::size_t at = 0; at < names.size();) {
      const std::string name(names.c_str() + at);
      at += name.size() + 1;
      if (name.empty()) continue;
      // Attributes in these namespaces may be unreadable or unsettable for an ordinary user, so
      // they must not make the whole copy fail.
      const bool privileged = name.starts_with("security.") || name.starts_with("trusted.");
      auto value = read_attribute(from, name);
      if (!value) {
        // This condition is ENODATA, the answer for an attribute that does not exist.
        if (value.error() == std::errc::no_message_available) continue;  // removed meanwhile
        if (privileged) continue;
        return std::unexpected(value.error());
      }
      if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
        // Only refusals and missing support are passed over. Running out of space, for example,
        // fails the call even for a privileged attribute.
        if (privileged && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) continue;
        return std::unexpected(last_error());
      }
    }
    return {};
  }

  // The empty path with AT_EMPTY_PATH examines the descriptor itself, which also works for the
  // O_PATH handles of StatOnly and Probe.
  FsResult<FileStatus> fstat(int fd) override { return status_at(fd, "", AT_EMPTY_PATH); }

  // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one that another thread has just been given.
  void close(int fd) override { ::close(fd); }

  FsResult<FileStatus> lstat(const std::filesystem::path& path) override {
    return status_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  }

  FsResult<FileStatus> stat(const std::filesystem::path& path) override {
    return status_at(AT_FDCWD, path.c_str(), 0);
  }

  FsResult<void> write_back(int fd, std::uint64_t offset, std::uint64_t length,
                            WriteBack how) override {
    // The waiting form first waits for pages already being written, then starts the dirty ones and
    // waits for those. Without the first wait, a page changed during an earlier write-out could be
    // missed.
    const unsigned flags =
        how == WriteBack::Start
            ? SYNC_FILE_RANGE_WRITE
            : SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    int rc;
    do {
      rc = ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), flags);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<bool> flushes_as_a_whole(int fd) override {
    struct statfs info {};
    int rc;
    do {
      rc = ::fstatfs(fd, &info);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    // The file systems whose syncfs writes and waits for everything of theirs in the kernel.
    // FUSE is not among them: its daemon may still hold what it was given.
    switch (static_cast<std::uint64_t>(info.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // XFS
      case 0x9123683E:  // btrfs
      case 0xF2F52010:  // F2FS
      case 0xCA451A4E:  // bcachefs
      case 0x3153464A:  // JFS
      case 0x4D44:      // FAT
      case 0x2011BAB0:  // exFAT
      case 0x7366746E:  // NTFS (the kernel's driver)
      case 0x482B:      // HFS+
      case 0x01021994:  // tmpfs
      case 0x858458F6:  // ramfs
        return true;
      // An unlisted type answers false, which costs the caller an fsync per file but never claims
      // durability that is not known.
      default:
        return false;
    }
  }

  FsResult<void> make_hard_link(const std::filesystem::path& from,
                                const std::filesystem::path& to) override {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
      return std::unexpected(last_error());
    return {};
  }

  FsResult<void> rename_once(const std::filesystem::path& from, const std::filesystem::path& to,
                             RenameMode mode) override {
    // With RENAME_NOREPLACE the kernel tests the name and renames in one step, leaving no gap in
    // between. A file system that lacks it makes the call fail, and `FileSystem::rename` picks its
    // fallback from that error.
    unsigned flags = mode == RenameMode::NoReplace ? RENAME_NOREPLACE : 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
      return std::unexpected(last_error());
    return {};
  }

  FsResult<void> make_directory(const std::filesystem::path& path, std::uint32_t mode) override {
    return make_directory_at(AT_FDCWD, path, mode);
  }

  FsResult<void> make_directory_at(int folder, const std::filesystem::path& name,
                                   std::uint32_t mode) override {
    // The folder's default ACL or the umask may take bits away from `mode`; `creation_mask` tells
    // the caller which ones.
    if (::mkdirat(folder, name.c_str(), static_cast<mode_t>(mode)) != 0)
      return std::unexpected(last_error());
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

  FsResult<void> remove_file_at(int folder, const std::filesystem::path& name) override {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<void> remove_directory_at(int folder, const std::filesystem::path& name) override {
    // Without AT_REMOVEDIR unlinkat refuses folders; with it, it refuses everything else. That
    // keeps this call and `remove_file_at` apart.
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
    return {};
  }

  FsResult<std::vector<std::string>> list_names(const std::filesystem::path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(last_error());
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        // Saved before closedir, which may change errno.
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

  FsResult<std::vector<FolderEntry>> list_entries_of(int fd) override {
    // The entries straight from the kernel, so that the caller keeps its descriptor (a DIR
    // stream would take it over).
    alignas(dirent64) char buffer[32768];
    std::vector<FolderEntry> entries;
    for (;;) {
      ssize_t got;
      do {
        // Each call moves the descriptor's offset on, so listing the same descriptor again would
        // find only what is left, normally nothing.
        got = ::getdents64(fd, buffer, sizeof buffer);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return std::unexpected(last_error());
      if (got == 0) return entries;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        // Records differ in length, so each one says where the next begins. Advancing here, before
        // the `continue` below, keeps "." and ".." from looping for ever.
        at += entry->d_reclen;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        std::optional<FileKind> kind;
        switch (entry->d_type) {
          // Some file systems do not fill in the type. The kind then stays unset and the caller
          // has to look at the item itself.
          case DT_UNKNOWN:
            break;
          case DT_REG:
            kind = FileKind::Regular;
            break;
          case DT_DIR:
            kind = FileKind::Directory;
            break;
          case DT_LNK:
            kind = FileKind::Symlink;
            break;
          default:
            kind = FileKind::Other;
            break;
        }
        // The name is copied because the next getdents64 overwrites the buffer it points into.
        entries.push_back({std::string(name), kind});
      }
    }
  }

  std::uint32_t creation_mask(int folder) override {
    constexpr std::uint32_t kUnknown = 0777;
    // A zero-sized query only asks whether the attribute is there: any size, even 0, means the
    // folder has a default ACL.
    if (::fgetxattr(folder, "system.posix_acl_default", nullptr, 0) >= 0) return kUnknown;
    // Only "no such attribute" and "attributes not supported" prove that there is no default ACL.
    // After any other error the umask might not be what decides, so all bits are reported.
    if (errno != ENODATA && errno != ENOTSUP) return kUnknown;
    // umask() cannot be read without setting it, which would race with other threads.
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0) return kUnknown;
    char text[4096];
    std::size_t length = 0;
    // One read may return only part of the text, so it goes on until the end or a full buffer,
    // with one byte kept for the NUL that strstr needs.
    while (length < sizeof text - 1) {
      const ssize_t got = ::read(status, text + length, sizeof text - 1 - length);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
    }
    ::close(status);
    text[length] = '\0';
    // The leading newline makes the match start at the beginning of a line.
    const char* line = std::strstr(text, "\nUmask:");
    if (line == nullptr) return kUnknown;
    // Skips the 7 characters of the match and reads the rest as octal: "\nUmask:\t0022" gives 022,
    // the write bits of group and others.
    return static_cast<std::uint32_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
  }

  FsResult<std::string> read_link(const std::filesystem::path& path) override {
    return read_link_at(AT_FDCWD, path.c_str());
  }

  // An empty `name` reads the link that `folder` itself is (a handle opened with Probe).
  static FsResult<std::string> read_link_at(int folder, const char* name) {
    std::string buffer(256, '\0');
    for (;;) {
      ssize_t n = ::readlinkat(folder, name, buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(last_error());
      // readlinkat cuts a long target without saying so, so a full buffer may hold only part of
      // it. A target of exactly 256 bytes is therefore read again with 512.
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  FsResult<std::string> read_link_of(int fd) override { return read_link_at(fd, ""); }

  FsResult<void> make_symlink(const std::string& target,
                              const std::filesystem::path& link) override {
    return make_symlink_at(target, AT_FDCWD, link);
  }

  FsResult<void> make_symlink_at(const std::string& target, int folder,
                                 const std::filesystem::path& name) override {
    // The target is stored as given and not looked up, so a link to something that does not exist
    // is created without an error.
    if (::symlinkat(target.c_str(), folder, name.c_str()) != 0)
      return std::unexpected(last_error());
    return {};
  }

  FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override {
    // With a null buffer realpath allocates the result itself, which is why it is copied into a
    // path and then freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(last_error());
    std::filesystem::path result(resolved);
    ::free(resolved);
    return result;
  }
};

}  // namespace

// Callers get the checked wrapper and never the bare object. Both are function-local statics,
// created on first use, so this also works while other static objects are being initialised.
FileSystem& system_file_system() {
  static LinuxFileSystem fs;
  return checked_file_system(fs);
}

std::string error_text(const std::error_code& error) { return error.message(); }

}  // namespace diver::platform
