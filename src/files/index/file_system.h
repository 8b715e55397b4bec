// The file-system seam of the index: metadata (statx) and directory listings go through one
// small interface, so tests can make a folder unreadable or fail the Nth call even as root.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::files::index {

enum class FileKind { File, Directory, Symlink, Other };
enum class FollowLinks { Yes, No };

struct FileMetadata {
  FileKind kind = FileKind::Other;
  std::int64_t size = 0;
  // Unix seconds; 0 for times before 1970.
  std::int64_t modified = 0;
  // The creation time when the file system reports one and it is not before 1970, else the
  // modification time.
  std::int64_t added = 0;
};

struct DirectoryEntry {
  std::string name;
  // The entry's own metadata (links not followed), or why it could not be read.
  std::expected<FileMetadata, std::string> metadata;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  [[nodiscard]] virtual std::expected<FileMetadata, std::string> metadata(
      const std::filesystem::path& path, FollowLinks follow) = 0;
  // The entries of a folder (without "." and ".."), in the order the system lists them. A link
  // in the path's last component is not followed (the listing fails); a path ending in "/"
  // follows it.
  [[nodiscard]] virtual std::expected<std::vector<DirectoryEntry>, std::string> read_directory(
      const std::filesystem::path& path) = 0;
  // The same entries handed to `visit` one by one as they are listed; the name is valid during
  // the call only. Unless a file system lists more cheaply, it is `read_directory`.
  using EntryVisitor =
      std::function<void(std::string_view name, std::expected<FileMetadata, std::string> metadata)>;
  [[nodiscard]] virtual std::expected<void, std::string> visit_directory(const std::string& path,
                                                                         const EntryVisitor& visit);
};

// The system's file system (statx, openat, readdir).
FileSystem& system_file_system();

// The seam the index uses: the system's unless a test installed another.
FileSystem& file_system();
// Installs `fs` for the whole process (nullptr: back to the system's); tests only.
void set_file_system_for_testing(FileSystem* fs);

// Unix seconds clamped to 0 before 1970; the added-at rule from creation and modification times.
std::int64_t unix_seconds_or_zero(std::int64_t seconds);
std::int64_t added_at_seconds(std::optional<std::int64_t> created, std::int64_t modified);

}  // namespace diver::files::index
