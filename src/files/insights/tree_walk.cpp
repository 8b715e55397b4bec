#include "files/insights/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

namespace diver::files::insights {
namespace {

struct Entry {
  std::string name;
  WalkKind kind = WalkKind::Error;
  std::uint64_t size = 0;
  dev_t device = 0;
};

// One folder's listing, read whole and closed again, so that deep trees never hold many
// handles. A listing that fails part way keeps what it read and ends with an error entry.
std::vector<Entry> list_folder(const std::string& path, bool& opened) {
  std::vector<Entry> entries;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    opened = false;
    return entries;
  }
  opened = true;
  const int dir_fd = ::dirfd(dir);
  while (true) {
    errno = 0;
    const dirent* raw = ::readdir(dir);
    if (raw == nullptr) {
      if (errno != 0) entries.push_back(Entry{{}, WalkKind::Error, 0, 0});
      break;
    }
    const std::string_view name = raw->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name), WalkKind::NoMetadata, 0, 0};
    struct stat info{};
    if (::fstatat(dir_fd, raw->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Without metadata a folder cannot be told from a file by the listing alone; an entry the
      // listing itself calls a folder still is one.
      if (raw->d_type == DT_DIR) entry.kind = WalkKind::Error;
      if (raw->d_type == DT_LNK) entry.kind = WalkKind::Link;
    } else if (S_ISLNK(info.st_mode)) {
      entry.kind = WalkKind::Link;
    } else if (S_ISDIR(info.st_mode)) {
      entry.kind = WalkKind::Folder;
      entry.device = info.st_dev;
    } else if (S_ISREG(info.st_mode)) {
      entry.kind = WalkKind::File;
      entry.size = static_cast<std::uint64_t>(info.st_size);
    } else {
      entry.kind = WalkKind::Special;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

std::string join(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

bool is_kernel_tree(const std::string& path) {
  static constexpr std::array<std::string_view, 3> kTrees = {"/proc", "/sys", "/dev"};
  for (auto tree : kTrees)
    if (path == tree) return true;
  return false;
}

struct Frame {
  std::string path;
  std::size_t depth = 0;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

}  // namespace

void walk_tree(const std::filesystem::path& root, VolumeBoundary boundary,
               const std::function<WalkStep(const WalkItem&)>& visit) {
  const std::string root_text = root.native();
  dev_t root_device = 0;
  if (struct stat info{}; ::stat(root_text.c_str(), &info) == 0) root_device = info.st_dev;

  std::vector<Frame> stack;
  auto enter = [&](const std::string& path, std::size_t depth) -> bool {
    bool opened = false;
    auto entries = list_folder(path, opened);
    if (!opened) {
      const WalkItem error{WalkKind::Error, &path, depth, 0};
      return visit(error) == WalkStep::Continue;
    }
    stack.push_back(Frame{path, depth, std::move(entries), 0});
    return true;
  };
  if (!enter(root_text, 1)) return;

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry entry = std::move(frame.entries[frame.next++]);
    const std::string path = entry.name.empty() ? frame.path : join(frame.path, entry.name);
    const std::size_t depth = frame.depth;
    const WalkItem item{entry.kind, &path, depth, entry.size};
    if (visit(item) == WalkStep::Stop) return;
    if (entry.kind != WalkKind::Folder || is_kernel_tree(path)) continue;
    if (boundary == VolumeBoundary::Stay && entry.device != root_device) continue;
    if (!enter(path, depth + 1)) return;
  }
}

}  // namespace diver::files::insights
