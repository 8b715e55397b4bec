// The machine's file system with the runtime's check in front of every call: a worker that
// makes one outside a managed wait holds the worker for as long as the disk or the mount takes
// (shell/blocking_wait.h says what the check does).
#include "platform/fs_checked.h"

#include "shell/blocking_wait.h"

namespace diver::platform {
namespace {

using shell::check_blocking_io;

// Each override names itself to the check and then forwards its arguments and result unchanged.
// `rename` is not virtual and so has no override: its fallback in the base class runs through the
// overrides here, and each of its steps is checked on its own.
class CheckedFileSystem final : public FileSystem {
 public:
  // Keeps a reference only, so `inner` has to outlive this object.
  explicit CheckedFileSystem(FileSystem& inner) : inner_(inner) {}

  // The default for `mode` is declared on the base class and applies to calls made through a
  // `FileSystem`; here the mode is always passed on explicitly.
  FsResult<int> open(const std::filesystem::path& path, OpenIntent intent,
                     std::uint32_t mode) override {
    check_blocking_io("open");
    return inner_.open(path, intent, mode);
  }
  FsResult<int> reopen_for_reading(int fd) override {
    check_blocking_io("reopen_for_reading");
    return inner_.reopen_for_reading(fd);
  }
  // The check comes before the forwarded call, so it has run by the time the thread can block in
  // it. It runs once per call, however often the inner file system retries.
  FsResult<std::size_t> read(int fd, std::span<std::byte> into) override {
    check_blocking_io("read");
    return inner_.read(fd, into);
  }
  FsResult<std::size_t> write(int fd, std::span<const std::byte> from) override {
    check_blocking_io("write");
    return inner_.write(fd, from);
  }
  FsResult<void> fsync(int fd) override {
    check_blocking_io("fsync");
    return inner_.fsync(fd);
  }
  FsResult<void> sync_file_system(int fd) override {
    check_blocking_io("sync_file_system");
    return inner_.sync_file_system(fd);
  }
  // Checked for `WriteBack::Start` too: starting the writing can itself block when the device's
  // request queue is full.
  FsResult<void> write_back(int fd, std::uint64_t offset, std::uint64_t length,
                            WriteBack how) override {
    check_blocking_io("write_back");
    return inner_.write_back(fd, offset, length, how);
  }
  FsResult<bool> flushes_as_a_whole(int fd) override {
    check_blocking_io("flushes_as_a_whole");
    return inner_.flushes_as_a_whole(fd);
  }
  // One check covers the whole call, so `max` bounds how much copying goes on behind it.
  FsResult<std::size_t> copy_range(int from, int to, std::size_t max) override {
    check_blocking_io("copy_range");
    return inner_.copy_range(from, to, max);
  }
  FsResult<void> fchmod(int fd, std::uint32_t mode) override {
    check_blocking_io("fchmod");
    return inner_.fchmod(fd, mode);
  }
  FsResult<void> truncate(int fd, std::uint64_t size) override {
    check_blocking_io("truncate");
    return inner_.truncate(fd, size);
  }
  FsResult<void> copy_extended_attributes(const std::filesystem::path& from, int to) override {
    check_blocking_io("copy_extended_attributes");
    return inner_.copy_extended_attributes(from, to);
  }
  // Even a status query can block, for instance when a network mount has to ask its server.
  FsResult<FileStatus> fstat(int fd) override {
    check_blocking_io("fstat");
    return inner_.fstat(fd);
  }
  // Closing can wait as well: some network file systems send their pending writes at that point.
  void close(int fd) override {
    check_blocking_io("close");
    return inner_.close(fd);
  }
  FsResult<FileStatus> lstat(const std::filesystem::path& path) override {
    check_blocking_io("lstat");
    return inner_.lstat(path);
  }
  FsResult<FileStatus> stat(const std::filesystem::path& path) override {
    check_blocking_io("stat");
    return inner_.stat(path);
  }
  // A NoReplace rename of a file that falls back to a hard link passes four checks: `rename_once`,
  // `lstat`, `make_hard_link` and `remove_file`.
  FsResult<void> rename_once(const std::filesystem::path& from, const std::filesystem::path& to,
                             RenameMode mode) override {
    check_blocking_io("rename_once");
    return inner_.rename_once(from, to, mode);
  }
  FsResult<void> make_hard_link(const std::filesystem::path& from,
                                const std::filesystem::path& to) override {
    check_blocking_io("make_hard_link");
    return inner_.make_hard_link(from, to);
  }
  FsResult<void> make_directory(const std::filesystem::path& path, std::uint32_t mode) override {
    check_blocking_io("make_directory");
    return inner_.make_directory(path, mode);
  }
  FsResult<void> remove_file(const std::filesystem::path& path) override {
    check_blocking_io("remove_file");
    return inner_.remove_file(path);
  }
  FsResult<void> remove_directory(const std::filesystem::path& path) override {
    check_blocking_io("remove_directory");
    return inner_.remove_directory(path);
  }
  FsResult<std::vector<std::string>> list_names(const std::filesystem::path& path) override {
    check_blocking_io("list_names");
    return inner_.list_names(path);
  }
  FsResult<std::string> read_link(const std::filesystem::path& path) override {
    check_blocking_io("read_link");
    return inner_.read_link(path);
  }
  FsResult<void> make_symlink(const std::string& target,
                              const std::filesystem::path& link) override {
    check_blocking_io("make_symlink");
    return inner_.make_symlink(target, link);
  }
  // Forwards to the inner `open_at` directly. When the inner `open` calls its own `open_at`, that
  // call does not come back through this class, so one open gives one check.
  FsResult<int> open_at(int folder, const std::filesystem::path& name, OpenIntent intent,
                        std::uint32_t mode) override {
    check_blocking_io("open_at");
    return inner_.open_at(folder, name, intent, mode);
  }
  FsResult<void> make_directory_at(int folder, const std::filesystem::path& name,
                                   std::uint32_t mode) override {
    check_blocking_io("make_directory_at");
    return inner_.make_directory_at(folder, name, mode);
  }
  FsResult<void> make_symlink_at(const std::string& target, int folder,
                                 const std::filesystem::path& name) override {
    check_blocking_io("make_symlink_at");
    return inner_.make_symlink_at(target, folder, name);
  }
  FsResult<void> remove_file_at(int folder, const std::filesystem::path& name) override {
    check_blocking_io("remove_file_at");
    return inner_.remove_file_at(folder, name);
  }
  FsResult<void> remove_directory_at(int folder, const std::filesystem::path& name) override {
    check_blocking_io("remove_directory_at");
    return inner_.remove_directory_at(folder, name);
  }
  // Has no way to report an error, but is checked like the others because finding the mask can
  // take file-system calls of its own.
  std::uint32_t creation_mask(int folder) override {
    check_blocking_io("creation_mask");
    return inner_.creation_mask(folder);
  }
  // The whole folder is listed behind a single check, whatever its size.
  FsResult<std::vector<FolderEntry>> list_entries_of(int fd) override {
    check_blocking_io("list_entries_of");
    return inner_.list_entries_of(fd);
  }
  FsResult<std::string> read_link_of(int fd) override {
    check_blocking_io("read_link_of");
    return inner_.read_link_of(fd);
  }
  // Resolving a path looks up its components one after another, so a single slow mount along the
  // way is enough to hold the caller.
  FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override {
    check_blocking_io("canonical");
    return inner_.canonical(path);
  }

 private:
  FileSystem& inner_;
};

}  // namespace

// The wrapper is built on the first call, which the language makes thread-safe, and keeps that
// call's `inner`. Later calls get the same object whatever they pass.
FileSystem& checked_file_system(FileSystem& inner) {
  static CheckedFileSystem checked(inner);
  return checked;
}

}  // namespace diver::platform
