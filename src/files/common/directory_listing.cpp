#include "files/common/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "files/common/text.h"
#include "files/index/log_targets.h"
#include "logging/log.h"
#include "platform/errno_text.h"

namespace diver::files {
namespace {

using platform::errno_text;

std::string join_name(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The name for the log, each byte that is no part of valid UTF-8 written as \xNN: shown as
// U+FFFD it would read like the lookalike beside it.
std::string escaped_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    if (next_code_point(name, pos)) {
      out.append(name.substr(start, pos - start));
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(name[start]));
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<DirectoryEntry>, std::string> list_directory_blocking(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return std::unexpected(errno_text(error));
  }
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    dirent* item = ::readdir(dir);
    if (item == nullptr) {
      int error = errno;
      ::closedir(dir);
      if (error != 0) return std::unexpected(errno_text(error));
      return entries;
    }
    std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    // A name that is not UTF-8 would reach the page with U+FFFD in it, the very text of
    // another name that may sit beside it; whatever the page then asked for would act on that
    // other item. Such items are left out.
    if (!is_valid_utf8(name)) {
      log::warn(kCommandsTarget, "left {} out of the listing of {}: the name is not valid UTF-8",
                escaped_name(name), path);
      continue;
    }
    struct statx status {};
    if (::statx(::dirfd(dir), item->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &status) != 0) {
      // Gone between the listing and the look: the item is no longer in the folder.
      if (errno == ENOENT) continue;
      int error = errno;
      ::closedir(dir);
      return std::unexpected(errno_text(error));
    }
    DirectoryEntry entry;
    entry.name = to_display_text(name);
    entry.path = to_display_text(join_name(path, name));
    entry.is_directory = S_ISDIR(status.stx_mode);
    // Folders have no size of their own for the page.
    entry.size = entry.is_directory ? 0 : status.stx_size;
    entry.last_modified = std::max<std::int64_t>(0, status.stx_mtime.tv_sec);
    std::int64_t created =
        (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
    entry.created_at = std::max<std::int64_t>(0, created);
    entries.push_back(std::move(entry));
  }
}

}  // namespace diver::files
