/*
 * Wraps another file system and decides before each forwarded call whether to fail it. Each
 * forwarding method first goes through enter, which runs the hook, counts the call and compares it
 * with the two configured faults; an injected error returns at once and the inner file system is
 * not reached. The configuration and the counter share one mutex, which is held neither while the
 * hook runs nor during the inner call.
 */
#include "platform/fake/fake_fs.h"

namespace diver::platform {

// Restarts the count and replaces an earlier setting. With n = 2 the next call makes the count 1
// and passes, the second makes it 2 and fails, and the third passes again. With n = 0 the next
// calls all pass, since the count is raised before it is compared.
void FaultyFileSystem::fail_call(std::size_t n, std::errc error) {
  std::lock_guard lock(mutex_);
  calls_ = 0;
  fail_at_ = n;
  fail_at_error_ = error;
}

// Holds one operation at a time: a second name replaces the first. An empty name means that no
// operation fails.
void FaultyFileSystem::fail_operation(std::string operation, std::optional<std::errc> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failing_operation_ = std::move(operation);
    failing_error_ = *error;
  } else {
    failing_operation_.clear();
  }
}

// An empty hook turns the callback off.
void FaultyFileSystem::before_call(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// Includes the calls that were made to fail.
std::size_t FaultyFileSystem::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The call is counted after the hook has run, so calls that the hook makes through this object get
// the lower numbers. They also run the hook again, so such a hook needs its own way to stop.
std::optional<std::error_code> FaultyFileSystem::enter(std::string_view operation,
                                                       const std::filesystem::path* path) {
  // Copied under the lock and run without it: the hook may call this object, even replace itself,
  // without a deadlock.
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(operation, path);
  std::lock_guard lock(mutex_);
  ++calls_;
  // Checked first, so its error wins when both faults match. The count moves on, so this fault
  // hits a single call.
  if (fail_at_ && *fail_at_ == calls_) return std::make_error_code(fail_at_error_);
  if (!failing_operation_.empty() && failing_operation_ == operation)
    return std::make_error_code(failing_error_);
  return std::nullopt;
}

// Returns from the method that uses it. The path is null for calls that have only a descriptor, so
// a hook must check it before use.
#define DIVER_FAULT(op, path) \
  if (auto injected = enter(op, path)) return std::unexpected(*injected)

FsResult<int> FaultyFileSystem::open(const std::filesystem::path& path, OpenIntent intent,
                                     std::uint32_t mode) {
  DIVER_FAULT("open", &path);
  return inner_.open(path, intent, mode);
}
// Counted as "reopen", so failing "open" leaves it alone. The strings in these methods, not the
// method names, are what fail_operation matches.
FsResult<int> FaultyFileSystem::reopen_for_reading(int fd) {
  DIVER_FAULT("reopen", nullptr);
  return inner_.reopen_for_reading(fd);
}
FsResult<std::size_t> FaultyFileSystem::read(int fd, std::span<std::byte> into) {
  DIVER_FAULT("read", nullptr);
  return inner_.read(fd, into);
}
// An injected failure writes nothing; a short write can come only from the inner file system.
FsResult<std::size_t> FaultyFileSystem::write(int fd, std::span<const std::byte> from) {
  DIVER_FAULT("write", nullptr);
  return inner_.write(fd, from);
}
FsResult<void> FaultyFileSystem::fsync(int fd) {
  DIVER_FAULT("fsync", nullptr);
  return inner_.fsync(fd);
}
// Matched as "syncfs".
FsResult<void> FaultyFileSystem::sync_file_system(int fd) {
  DIVER_FAULT("syncfs", nullptr);
  return inner_.sync_file_system(fd);
}
FsResult<std::size_t> FaultyFileSystem::copy_range(int from, int to, std::size_t max) {
  DIVER_FAULT("copy_range", nullptr);
  return inner_.copy_range(from, to, max);
}
FsResult<void> FaultyFileSystem::fchmod(int fd, std::uint32_t mode) {
  DIVER_FAULT("fchmod", nullptr);
  return inner_.fchmod(fd, mode);
}
FsResult<void> FaultyFileSystem::truncate(int fd, std::uint64_t size) {
  DIVER_FAULT("truncate", nullptr);
  return inner_.truncate(fd, size);
}
// Matched as "copy_xattrs"; the hook sees the source path, not the target descriptor.
FsResult<void> FaultyFileSystem::copy_extended_attributes(const std::filesystem::path& from,
                                                          int to) {
  DIVER_FAULT("copy_xattrs", &from);
  return inner_.copy_extended_attributes(from, to);
}
FsResult<FileStatus> FaultyFileSystem::fstat(int fd) {
  DIVER_FAULT("fstat", nullptr);
  return inner_.fstat(fd);
}
FsResult<FileStatus> FaultyFileSystem::lstat(const std::filesystem::path& path) {
  DIVER_FAULT("lstat", &path);
  return inner_.lstat(path);
}
FsResult<FileStatus> FaultyFileSystem::stat(const std::filesystem::path& path) {
  DIVER_FAULT("stat", &path);
  return inner_.stat(path);
}
FsResult<void> FaultyFileSystem::write_back(int fd, std::uint64_t offset, std::uint64_t length,
                                            WriteBack how) {
  DIVER_FAULT("write_back", nullptr);
  return inner_.write_back(fd, offset, length, how);
}
// Matched as "statfs".
FsResult<bool> FaultyFileSystem::flushes_as_a_whole(int fd) {
  DIVER_FAULT("statfs", nullptr);
  return inner_.flushes_as_a_whole(fd);
}
// The hook gets only the source path, as it does for a hard link.
FsResult<void> FaultyFileSystem::rename_once(const std::filesystem::path& from,
                                             const std::filesystem::path& to, RenameMode mode) {
  DIVER_FAULT("rename", &from);
  return inner_.rename_once(from, to, mode);
}
FsResult<void> FaultyFileSystem::make_hard_link(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  DIVER_FAULT("link", &from);
  return inner_.make_hard_link(from, to);
}
FsResult<void> FaultyFileSystem::make_directory(const std::filesystem::path& path,
                                                std::uint32_t mode) {
  DIVER_FAULT("make_directory", &path);
  return inner_.make_directory(path, mode);
}
FsResult<void> FaultyFileSystem::remove_file(const std::filesystem::path& path) {
  DIVER_FAULT("remove_file", &path);
  return inner_.remove_file(path);
}
FsResult<void> FaultyFileSystem::remove_directory(const std::filesystem::path& path) {
  DIVER_FAULT("remove_directory", &path);
  return inner_.remove_directory(path);
}
FsResult<std::vector<std::string>> FaultyFileSystem::list_names(const std::filesystem::path& path) {
  DIVER_FAULT("list_names", &path);
  return inner_.list_names(path);
}
FsResult<std::string> FaultyFileSystem::read_link(const std::filesystem::path& path) {
  DIVER_FAULT("read_link", &path);
  return inner_.read_link(path);
}
// The hook gets the place of the new link, not the text it points to.
FsResult<void> FaultyFileSystem::make_symlink(const std::string& target,
                                              const std::filesystem::path& link) {
  DIVER_FAULT("make_symlink", &link);
  return inner_.make_symlink(target, link);
}
// Shares "open" with the path-based call, so one fail_operation covers both. The hook gets the
// name as passed, relative to the folder.
FsResult<int> FaultyFileSystem::open_at(int folder, const std::filesystem::path& name,
                                        OpenIntent intent, std::uint32_t mode) {
  DIVER_FAULT("open", &name);
  return inner_.open_at(folder, name, intent, mode);
}
FsResult<void> FaultyFileSystem::make_directory_at(int folder, const std::filesystem::path& name,
                                                   std::uint32_t mode) {
  DIVER_FAULT("make_directory", &name);
  return inner_.make_directory_at(folder, name, mode);
}
FsResult<void> FaultyFileSystem::make_symlink_at(const std::string& target, int folder,
                                                 const std::filesystem::path& name) {
  DIVER_FAULT("make_symlink", &name);
  return inner_.make_symlink_at(target, folder, name);
}
FsResult<void> FaultyFileSystem::remove_file_at(int folder, const std::filesystem::path& name) {
  DIVER_FAULT("remove_file", &name);
  return inner_.remove_file_at(folder, name);
}
FsResult<void> FaultyFileSystem::remove_directory_at(int folder,
                                                     const std::filesystem::path& name) {
  DIVER_FAULT("remove_directory", &name);
  return inner_.remove_directory_at(folder, name);
}
// Shares "list_names" with the path-based listing, but the hook gets no path.
FsResult<std::vector<FolderEntry>> FaultyFileSystem::list_entries_of(int fd) {
  DIVER_FAULT("list_names", nullptr);
  return inner_.list_entries_of(fd);
}
FsResult<std::string> FaultyFileSystem::read_link_of(int fd) {
  DIVER_FAULT("read_link", nullptr);
  return inner_.read_link_of(fd);
}

FsResult<std::filesystem::path> FaultyFileSystem::canonical(const std::filesystem::path& path) {
  DIVER_FAULT("canonical", &path);
  return inner_.canonical(path);
}

#undef DIVER_FAULT

}  // namespace diver::platform
