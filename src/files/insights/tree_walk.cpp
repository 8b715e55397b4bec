#include "files/insights/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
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
    struct stat info {};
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

// A folder's listing, made by a helper thread ahead of the walk or by the walk itself.
struct Listing {
  enum class State { Waiting, Listing, Done };
  State state = State::Waiting;
  bool opened = false;
  bool ahead = false;  // listed by a helper: counted in the entries held ahead
  std::vector<Entry> entries;
  std::vector<std::shared_ptr<Listing>> children;  // index for index; set for folders to enter
  std::string path;
  std::size_t depth = 0;
};

constexpr unsigned kMaxListingThreads = 8;
// Entries listed ahead of the walk are held up to this count.
constexpr std::size_t kListedAhead = 200'000;

// Lists folders ahead of the walk on a few threads, so that the walk finds most listings made.
// The walk itself still visits every item in its own order, so the reply is the same as without
// the helpers; a folder no helper has started yet is listed by the walk.
class Prefetcher {
 public:
  Prefetcher(VolumeBoundary boundary, dev_t root_device)
      : boundary_(boundary), root_device_(root_device) {
    const unsigned threads =
        std::clamp(std::thread::hardware_concurrency(), 1u, kMaxListingThreads);
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Prefetcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // The listing of `slot`, made by the walk when no helper has taken it.
  void take(Listing& slot) {
    std::unique_lock lock(mutex_);
    if (slot.state == Listing::State::Waiting) {
      slot.state = Listing::State::Listing;
      lock.unlock();
      fill(slot);
      lock.lock();
      slot.state = Listing::State::Done;
    } else {
      done_.wait(lock, [&] { return slot.state == Listing::State::Done; });
    }
    if (slot.ahead) {
      ahead_ -= std::min(ahead_, slot.entries.size());
      slot.ahead = false;
    }
    wake_.notify_all();
  }

 private:
  void work() {
    for (;;) {
      std::shared_ptr<Listing> slot;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || (!queue_.empty() && ahead_ < kListedAhead); });
        if (stopping_) return;
        slot = std::move(queue_.front());
        queue_.pop_front();
        if (slot->state != Listing::State::Waiting) continue;
        slot->state = Listing::State::Listing;
      }
      fill(*slot);
      {
        std::lock_guard lock(mutex_);
        slot->state = Listing::State::Done;
        slot->ahead = true;
        ahead_ += slot->entries.size();
      }
      done_.notify_all();
    }
  }

  // Lists the folder and queues its folders that the walk will enter.
  void fill(Listing& slot) {
    slot.entries = list_folder(slot.path, slot.opened);
    slot.children.resize(slot.entries.size());
    std::vector<std::shared_ptr<Listing>> found;
    for (std::size_t i = 0; i < slot.entries.size(); ++i) {
      const Entry& entry = slot.entries[i];
      if (entry.kind != WalkKind::Folder || entry.name.empty()) continue;
      std::string path = join(slot.path, entry.name);
      if (is_kernel_tree(path)) continue;
      if (boundary_ == VolumeBoundary::Stay && entry.device != root_device_) continue;
      auto child = std::make_shared<Listing>();
      child->path = std::move(path);
      child->depth = slot.depth + 1;
      slot.children[i] = child;
      found.push_back(std::move(child));
    }
    if (found.empty() || workers_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (auto& child : found) queue_.push_back(std::move(child));
    }
    wake_.notify_all();
  }

  const VolumeBoundary boundary_;
  const dev_t root_device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Listing>> queue_;
  std::size_t ahead_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

struct Frame {
  std::shared_ptr<Listing> listing;
  std::size_t next = 0;
};

}  // namespace

void walk_tree(const std::filesystem::path& root, VolumeBoundary boundary,
               const std::function<WalkStep(const WalkItem&)>& visit) {
  const std::string root_text = root.native();
  dev_t root_device = 0;
  if (struct stat info{}; ::stat(root_text.c_str(), &info) == 0) root_device = info.st_dev;

  Prefetcher prefetcher(boundary, root_device);
  std::vector<Frame> stack;
  auto enter = [&](std::shared_ptr<Listing> slot) -> bool {
    prefetcher.take(*slot);
    if (!slot->opened) {
      const WalkItem error{WalkKind::Error, &slot->path, slot->depth, 0};
      return visit(error) == WalkStep::Continue;
    }
    stack.push_back(Frame{std::move(slot), 0});
    return true;
  };
  auto root_slot = std::make_shared<Listing>();
  root_slot->path = root_text;
  root_slot->depth = 1;
  if (!enter(std::move(root_slot))) return;

  while (!stack.empty()) {
    Frame& frame = stack.back();
    Listing& listing = *frame.listing;
    if (frame.next == listing.entries.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t at = frame.next++;
    const Entry entry = std::move(listing.entries[at]);
    std::shared_ptr<Listing> child = std::move(listing.children[at]);
    const std::string path = entry.name.empty() ? listing.path : join(listing.path, entry.name);
    const WalkItem item{entry.kind, &path, listing.depth, entry.size};
    if (visit(item) == WalkStep::Stop) return;
    if (child && !enter(std::move(child))) return;
  }
}

}  // namespace diver::files::insights
