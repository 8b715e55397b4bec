// The one file-system seam of the file commands: every open, read, write, fsync, rename, copy
// and removal they make goes through `FileSystem`, so that a test can fail the Nth call and
// prove that nothing is lost (the fault-injecting fake in platform/fake/fake_fs.h).
//
// Errors are the system's error codes; `error_text` gives the system's message for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace diver::platform {

template <class T>
using FsResult = std::expected<T, std::error_code>;

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified = 0;        // Unix seconds
  std::uint32_t modified_nsec = 0;  // the nanoseconds within `modified`
  std::int64_t created = 0;         // Unix seconds; the birth time where the file system keeps one
  std::uint64_t links = 1;          // the number of names (hard links) of the item
  std::uint32_t owner = 0;          // user id
  std::uint32_t group = 0;          // group id
};

enum class RenameMode { Replace, NoReplace };

// One entry of a folder's listing, with its kind where the listing tells it (the kind may have
// changed by the time the caller looks).
struct FolderEntry {
  std::string name;
  std::optional<FileKind> kind;
};

// How `open` treats the final component and whether it may create the file.
enum class OpenIntent {
  ReadFollow,         // read; links are followed; FIFOs never block the open
  ReadNoFollow,       // ReadFollow, but a final link is not followed
  StatOnly,           // a handle for fstat only (O_PATH): no device or FIFO is ever opened
  Probe,              // StatOnly for the item itself: a final link is not followed
  CreateExclusive,    // write a new file that must not exist; a link there is never followed
  Directory,          // a folder, for fsync
  WriteExisting,      // write an existing file in place; never creates, never follows a final link
  DirectoryNoFollow,  // Directory, but a final link is refused (ELOOP or ENOTDIR), not followed
};

// How far `write_back` goes.
enum class WriteBack {
  Start,         // starts writing the range to the device and returns at once
  StartAndWait,  // also waits until the range is written
};

// With an absolute name, the folder that the `_at` calls take in place of an open one.
extern const int kNoFolder;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  [[nodiscard]] virtual FsResult<int> open(const std::filesystem::path& path, OpenIntent intent,
                                           std::uint32_t mode = 0666) = 0;
  // Reopens a StatOnly or Probe handle for reading: the very file (or folder, for its listing)
  // that was examined, not whatever the path names by now.
  [[nodiscard]] virtual FsResult<int> reopen_for_reading(int fd) = 0;
  [[nodiscard]] virtual FsResult<std::size_t> read(int fd, std::span<std::byte> into) = 0;
  [[nodiscard]] virtual FsResult<std::size_t> write(int fd, std::span<const std::byte> from) = 0;
  [[nodiscard]] virtual FsResult<void> fsync(int fd) = 0;
  // Flushes the whole file system that holds `fd` (syncfs), reporting its write-back errors.
  [[nodiscard]] virtual FsResult<void> sync_file_system(int fd) = 0;
  // Writes the dirty pages of `length` bytes from `offset` of `fd` to the device, without a
  // journal commit (sync_file_range); 0 for `length` means up to the end. It makes nothing
  // durable: it spreads the writing over the copy, so that the flush that makes it durable
  // (`fsync`, `sync_file_system`) has little left to do and a caller can stop between ranges.
  [[nodiscard]] virtual FsResult<void> write_back(int fd, std::uint64_t offset,
                                                  std::uint64_t length, WriteBack how) = 0;
  // Whether `sync_file_system` followed by an `fsync` of one folder makes all that was written
  // on the file system that holds `fd` durable: true for the local disk file systems (the
  // flush of the whole writes and waits for every file and folder, the fsync flushes the
  // device's cache) and for memory ones, which have nothing to flush; false where only each
  // file's own fsync is sure to reach the storage (FUSE, network and unknown file systems).
  [[nodiscard]] virtual FsResult<bool> flushes_as_a_whole(int fd) = 0;
  // Copies up to `max` bytes from the current offset of `from` to that of `to` inside the
  // kernel (a reflink where the file system shares extents); 0 at the end of `from`. Fails
  // with EXDEV, EINVAL, ENOSYS or EOPNOTSUPP where the kernel cannot: the caller then reads
  // and writes itself.
  [[nodiscard]] virtual FsResult<std::size_t> copy_range(int from, int to, std::size_t max) = 0;
  [[nodiscard]] virtual FsResult<void> fchmod(int fd, std::uint32_t mode) = 0;
  [[nodiscard]] virtual FsResult<void> truncate(int fd, std::uint64_t size) = 0;
  // Gives `to` the extended attributes of the item at `from` (not following a final link):
  // user attributes and the access and default ACLs (system.posix_acl_*) among them. Attributes
  // of namespaces the caller may not set (security.*, trusted.*) are passed over; any other
  // failure is the call's.
  [[nodiscard]] virtual FsResult<void> copy_extended_attributes(const std::filesystem::path& from,
                                                                int to) = 0;
  [[nodiscard]] virtual FsResult<FileStatus> fstat(int fd) = 0;
  virtual void close(int fd) = 0;

  // Without following a final link.
  [[nodiscard]] virtual FsResult<FileStatus> lstat(const std::filesystem::path& path) = 0;
  // Following links.
  [[nodiscard]] virtual FsResult<FileStatus> stat(const std::filesystem::path& path) = 0;
  // Renames `from` to `to`. With NoReplace an item at `to` is never replaced: the rename fails
  // with EEXIST. Where the file system has no such rename (NFS and many FUSE mounts answer
  // EINVAL or ENOSYS), a file or link gets its new name by a hard link and the removal of the
  // old one; a folder, or a file where there are no hard links either (FAT and exFAT through
  // FUSE answer EPERM), by a rename after a check that the name is free (see fs.cpp for its
  // one gap).
  [[nodiscard]] FsResult<void> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to, RenameMode mode);
  // One rename as the system makes it (renameat2), without the fallback above.
  [[nodiscard]] virtual FsResult<void> rename_once(const std::filesystem::path& from,
                                                   const std::filesystem::path& to,
                                                   RenameMode mode) = 0;
  // A second name `to` for the item at `from` (a link itself, not its target); fails with EEXIST
  // when `to` exists.
  [[nodiscard]] virtual FsResult<void> make_hard_link(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) = 0;
  [[nodiscard]] virtual FsResult<void> make_directory(const std::filesystem::path& path,
                                                      std::uint32_t mode = 0777) = 0;
  [[nodiscard]] virtual FsResult<void> remove_file(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual FsResult<void> remove_directory(const std::filesystem::path& path) = 0;
  // The names in a folder, without "." and "..".
  [[nodiscard]] virtual FsResult<std::vector<std::string>> list_names(
      const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual FsResult<std::string> read_link(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual FsResult<void> make_symlink(const std::string& target,
                                                    const std::filesystem::path& link) = 0;
  // The same calls relative to an open folder `folder` (opened with Directory or reopened for
  // reading), so that a walk neither builds nor resolves whole paths; an absolute `name`
  // ignores `folder`.
  [[nodiscard]] virtual FsResult<int> open_at(int folder, const std::filesystem::path& name,
                                              OpenIntent intent, std::uint32_t mode = 0666) = 0;
  [[nodiscard]] virtual FsResult<void> make_directory_at(int folder,
                                                         const std::filesystem::path& name,
                                                         std::uint32_t mode = 0777) = 0;
  [[nodiscard]] virtual FsResult<void> make_symlink_at(const std::string& target, int folder,
                                                       const std::filesystem::path& name) = 0;
  // A file or link `name` of `folder` (a link itself, never its target), and an empty folder.
  [[nodiscard]] virtual FsResult<void> remove_file_at(int folder,
                                                      const std::filesystem::path& name) = 0;
  [[nodiscard]] virtual FsResult<void> remove_directory_at(int folder,
                                                           const std::filesystem::path& name) = 0;
  // The permission bits that creating an item in the folder open as `folder` may take away
  // from the mode it is given: the process's umask; all bits where a default ACL of the folder
  // decides instead or the umask cannot be read (the caller then sets the mode itself).
  [[nodiscard]] virtual std::uint32_t creation_mask(int folder) = 0;
  // The entries of the folder open as `fd` (reopened for reading), without "." and "..".
  [[nodiscard]] virtual FsResult<std::vector<FolderEntry>> list_entries_of(int fd) = 0;
  // The target of the link that `fd`, opened with Probe, is.
  [[nodiscard]] virtual FsResult<std::string> read_link_of(int fd) = 0;
  // The absolute path with every link resolved; the item must exist.
  [[nodiscard]] virtual FsResult<std::filesystem::path> canonical(
      const std::filesystem::path& path) = 0;
};

// The machine's file system.
FileSystem& system_file_system();

// The system's message for an error ("No such file or directory").
std::string error_text(const std::error_code& error);

// Closes a descriptor of `fs` when it goes out of scope.
class FdCloser {
 public:
  FdCloser(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) fs_.close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }

 private:
  FileSystem& fs_;
  int fd_;
};

// Flushes the folder's own entries (the names in it) to the disk: opens it and fsyncs it.
[[nodiscard]] FsResult<void> flush_folder(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace diver::platform
