// A file system for tests: passes every call to a real one, but can fail the Nth call, every
// call of one operation, or run a hook just before a call (to create a file in the gap between
// a check and the call that follows it). `close` and `creation_mask` are neither failed nor
// counted. A rename counts as the calls it makes ("rename", and "lstat", "link", "remove_file"
// where it falls back). A call relative to an open folder counts as its path-based kin
// ("open", "make_directory", "list_names", …) and hands the hook its name.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs.h"

namespace diver::platform {

class FaultyFileSystem : public FileSystem {
 public:
  using Hook = std::function<void(std::string_view operation, const std::filesystem::path* path)>;

  explicit FaultyFileSystem(FileSystem& inner = system_file_system()) : inner_(inner) {}

  // The Nth call from now on (1 is the next one) fails with `error`.
  void fail_call(std::size_t n, std::errc error);
  // Every later call of `operation` ("open", "write", "rename", …) fails with `error`; none
  // lets them through again.
  void fail_operation(std::string operation, std::optional<std::errc> error);
  // Runs before every call (outside the fake's lock), with its operation and first path.
  void before_call(Hook hook);
  // Calls made since construction (or the last `fail_call`).
  std::size_t calls() const;

  FsResult<int> open(const std::filesystem::path& path, OpenIntent intent,
                     std::uint32_t mode) override;
  FsResult<int> reopen_for_reading(int fd) override;
  FsResult<std::size_t> read(int fd, std::span<std::byte> into) override;
  FsResult<std::size_t> write(int fd, std::span<const std::byte> from) override;
  FsResult<void> fsync(int fd) override;
  FsResult<std::size_t> copy_range(int from, int to, std::size_t max) override;
  FsResult<void> sync_file_system(int fd) override;
  FsResult<void> write_back(int fd, std::uint64_t offset, std::uint64_t length,
                            WriteBack how) override;
  FsResult<bool> flushes_as_a_whole(int fd) override;
  FsResult<void> fchmod(int fd, std::uint32_t mode) override;
  FsResult<void> truncate(int fd, std::uint64_t size) override;
  FsResult<void> copy_extended_attributes(const std::filesystem::path& from, int to) override;
  FsResult<FileStatus> fstat(int fd) override;
  void close(int fd) override { inner_.close(fd); }
  FsResult<FileStatus> lstat(const std::filesystem::path& path) override;
  FsResult<FileStatus> stat(const std::filesystem::path& path) override;
  FsResult<void> rename_once(const std::filesystem::path& from, const std::filesystem::path& to,
                             RenameMode mode) override;
  FsResult<void> make_hard_link(const std::filesystem::path& from,
                                const std::filesystem::path& to) override;
  FsResult<void> make_directory(const std::filesystem::path& path, std::uint32_t mode) override;
  FsResult<void> remove_file(const std::filesystem::path& path) override;
  FsResult<void> remove_directory(const std::filesystem::path& path) override;
  FsResult<std::vector<std::string>> list_names(const std::filesystem::path& path) override;
  FsResult<std::string> read_link(const std::filesystem::path& path) override;
  FsResult<void> make_symlink(const std::string& target,
                              const std::filesystem::path& link) override;
  FsResult<int> open_at(int folder, const std::filesystem::path& name, OpenIntent intent,
                        std::uint32_t mode) override;
  FsResult<void> make_directory_at(int folder, const std::filesystem::path& name,
                                   std::uint32_t mode) override;
  FsResult<void> make_symlink_at(const std::string& target, int folder,
                                 const std::filesystem::path& name) override;
  FsResult<void> remove_file_at(int folder, const std::filesystem::path& name) override;
  FsResult<void> remove_directory_at(int folder, const std::filesystem::path& name) override;
  std::uint32_t creation_mask(int folder) override { return inner_.creation_mask(folder); }
  FsResult<std::vector<FolderEntry>> list_entries_of(int fd) override;
  FsResult<std::string> read_link_of(int fd) override;
  FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override;

 private:
  // The injected error of this call, if any.
  std::optional<std::error_code> enter(std::string_view operation,
                                       const std::filesystem::path* path);

  FileSystem& inner_;
  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::optional<std::size_t> fail_at_;
  std::errc fail_at_error_{};
  std::string failing_operation_;
  std::errc failing_error_{};
  Hook hook_;
};

}  // namespace diver::platform
