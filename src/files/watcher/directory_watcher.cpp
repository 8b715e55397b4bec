#include "files/watcher/directory_watcher.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "files/common/text.h"
#include "files/index/file_system.h"
#include "files/watcher/index_writers.h"
#include "shell/thread.h"

namespace diver::files::watcher {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// A folder below a root is watched only as the folder it was: one swapped for a link is not
// followed out of the tree.
constexpr std::uint32_t kFolderMask = kMask | IN_DONT_FOLLOW;
// A root has no watched parent to report its deletion or move: it watches itself for both. A
// linked root is followed.
constexpr std::uint32_t kRootMask = kMask | IN_MOVE_SELF;
constexpr std::uint32_t kFileRootMask = IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// How long a MOVED_FROM waits for its MOVED_TO before it counts as a removal.
constexpr int kMovePairingMs = 25;

std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

std::string join(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Tests only: watches beyond this many are refused with ENOSPC; 0 for none.
std::atomic<std::size_t> watch_limit_for_testing{0};

int add_watch(int fd, const std::string& path, std::uint32_t mask, std::size_t watched) {
  const std::size_t limit = watch_limit_for_testing.load();
  if (limit != 0 && watched >= limit) {
    errno = ENOSPC;
    return -1;
  }
  return ::inotify_add_watch(fd, path.c_str(), mask);
}

bool at_or_below(const std::string& path, const std::string& dir) {
  return path == dir ||
         (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace

struct DirectoryWatcher::Impl {
  WatchHandler handler;
  int inotify_fd = -1;
  int wake_fd = -1;
  int catch_up_fd = -1;
  shell::NamedThread thread;

  std::mutex catch_up_mutex;
  std::condition_variable caught_up;
  std::uint64_t catch_up_asked = 0;
  std::uint64_t catch_up_done = 0;

  struct Watched {
    std::string path;
    std::string root;
    bool is_root = false;
  };
  mutable std::mutex mutex;
  std::unordered_map<int, Watched> watches;
  // Roots with folders left unwatched by the watch limit, and why.
  std::unordered_map<std::string, std::string> gaps;

  std::size_t watched_now() const {
    std::lock_guard lock(mutex);
    return watches.size();
  }

  struct PendingMove {
    std::uint32_t cookie;
    std::string path;
    bool is_directory;
  };
  std::optional<PendingMove> pending;  // reader thread only

  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    if (catch_up_fd >= 0) ::close(catch_up_fd);
  }

  void emit(WatchEvent::Kind kind, std::vector<std::string> paths, std::string reason = {}) {
    handler(WatchEvent{kind, std::move(paths), std::move(reason)});
  }

  // Adds watches for `dir` and the folders below it. `found` collects what lies inside (for
  // folders that appeared after the fact). Returns the first error of `dir` itself.
  std::expected<void, std::string> add_tree(const std::string& dir, const std::string& root,
                                            std::vector<std::string>* found) {
    std::vector<std::string> stack{dir};
    bool first = true;
    std::optional<std::string> limit_reason;
    while (!stack.empty()) {
      std::string current = std::move(stack.back());
      stack.pop_back();
      const bool is_root = current == root;
      int wd = add_watch(inotify_fd, current, is_root ? kRootMask : kFolderMask, watched_now());
      if (wd < 0) {
        int error = errno;
        if (first) return std::unexpected(fmt::format("{}: {}", current, os_error(error)));
        if (error == ENOSPC && !limit_reason)
          limit_reason = fmt::format(
              "inotify watch limit reached (fs.inotify.max_user_watches); folders below {} are "
              "not watched",
              current);
        continue;
      }
      first = false;
      {
        std::lock_guard lock(mutex);
        watches[wd] = {current, root, is_root};
      }
      // Listed without following a link, but for a linked root.
      auto entries = index::file_system().read_directory(
          is_root && !current.ends_with('/') ? current + "/" : current);
      if (!entries) continue;
      for (const auto& entry : *entries) {
        std::string path = join(current, entry.name);
        if (is_excluded_index_path(path)) continue;
        if (found) found->push_back(path);  // the writer logs what it leaves out
        if (entry.metadata && entry.metadata->kind == index::FileKind::Directory &&
            is_valid_utf8(entry.name))
          stack.push_back(path);
      }
    }
    {
      std::lock_guard lock(mutex);
      if (limit_reason)
        gaps[root] = *limit_reason;
      else if (dir == root)
        gaps.erase(root);  // every folder of the root has its watch again
    }
    if (limit_reason) emit(WatchEvent::Kind::Rescan, {root}, *limit_reason);
    return {};
  }

  // Watches `root` as a folder tree or as a single file.
  std::expected<void, std::string> add_root(const std::string& root) {
    auto metadata = index::file_system().metadata(root, index::FollowLinks::Yes);
    if (!metadata) return std::unexpected(fmt::format("{}: {}", root, metadata.error()));
    if (metadata->kind == index::FileKind::Directory) return add_tree(root, root, nullptr);
    if (metadata->kind != index::FileKind::File)
      return std::unexpected(fmt::format("{}: neither a folder nor a regular file", root));
    int wd = add_watch(inotify_fd, root, kFileRootMask, watched_now());
    if (wd < 0) return std::unexpected(fmt::format("{}: {}", root, os_error(errno)));
    std::lock_guard lock(mutex);
    watches[wd] = {root, root, true};
    return {};
  }

  // The root's own watch ended: deleted, moved away or unmounted. A root that is there again
  // at once (a file root replaced by an atomic save) is watched again and read anew.
  void root_gone(const std::string& root, std::uint32_t mask) {
    flush_pending();
    forget_tree(root);
    if (!(mask & IN_UNMOUNT) && add_root(root)) {
      emit(WatchEvent::Kind::Rescan, {root}, fmt::format("the indexed root {} was replaced", root));
      return;
    }
    if (mask & IN_DELETE_SELF) emit(WatchEvent::Kind::Remove, {root});
    std::string reason =
        (mask & IN_UNMOUNT)
            ? fmt::format("the file system of the indexed root {} was unmounted", root)
        : (mask & IN_DELETE_SELF) ? fmt::format("the indexed root {} was deleted", root)
                                  : fmt::format("the indexed root {} was moved away", root);
    emit(WatchEvent::Kind::RootLost, {root}, std::move(reason));
  }

  void forget_tree(const std::string& dir) {
    std::lock_guard lock(mutex);
    for (auto it = watches.begin(); it != watches.end();) {
      if (at_or_below(it->second.path, dir)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void move_tree(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex);
    for (auto& [wd, watched] : watches) {
      if (at_or_below(watched.path, from)) watched.path = to + watched.path.substr(from.size());
    }
  }

  std::optional<Watched> lookup(int wd) const {
    std::lock_guard lock(mutex);
    auto found = watches.find(wd);
    if (found == watches.end()) return std::nullopt;
    return found->second;
  }

  void appeared(const std::string& path, bool is_directory, const std::string& root) {
    // An excluded path is still reported (the writer skips it), but never watched.
    emit(WatchEvent::Kind::Create, {path});
    if (!is_directory || is_excluded_index_path(path) || !is_valid_utf8(path)) return;
    std::vector<std::string> inside;
    (void)add_tree(path, root, &inside);
    for (auto& entry : inside) emit(WatchEvent::Kind::Create, {std::move(entry)});
  }

  void flush_pending() {
    if (!pending) return;
    PendingMove move = std::move(*pending);
    pending.reset();
    if (move.is_directory) forget_tree(move.path);
    emit(WatchEvent::Kind::Remove, {move.path});
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_pending();
      std::vector<std::string> roots;
      {
        std::lock_guard lock(mutex);
        for (const auto& [wd, watched] : watches)
          if (std::find(roots.begin(), roots.end(), watched.root) == roots.end())
            roots.push_back(watched.root);
      }
      for (auto& root : roots) {
        // Folders made while events were lost have no watch yet: watches first, then the scan.
        if (!add_root(root)) {
          root_gone(root, IN_DELETE_SELF);
          continue;
        }
        emit(WatchEvent::Kind::Rescan, {root},
             "inotify event queue overflowed; the root was rescanned");
      }
      return;
    }
    auto watched = lookup(event.wd);
    if (!watched) return;
    if (event.mask & IN_IGNORED) {
      std::lock_guard lock(mutex);
      watches.erase(event.wd);
      return;
    }
    if (watched->is_root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
      root_gone(watched->root, event.mask);
      return;
    }
    // A folder's own deletion or move is reported by its parent's watch.
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return;
    std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    std::string path = join(watched->path, name);
    const bool is_directory = (event.mask & IN_ISDIR) != 0;

    if (event.mask & IN_MOVED_TO) {
      if (pending && pending->cookie == event.cookie) {
        PendingMove move = std::move(*pending);
        pending.reset();
        if (!move.is_directory) {
          emit(WatchEvent::Kind::Rename, {move.path, path});
          return;
        }
        move_tree(move.path, path);
        emit(WatchEvent::Kind::Rename, {move.path, path});
        if (is_excluded_index_path(path) || !is_valid_utf8(path)) {
          forget_tree(path);
          return;
        }
        // The folder may have been filled before its watch existed (made, filled and renamed at
        // once) or never watched (an excluded name): watch it and report what it holds.
        std::vector<std::string> inside;
        (void)add_tree(path, watched->root, &inside);
        for (auto& entry : inside) emit(WatchEvent::Kind::Create, {std::move(entry)});
        return;
      }
      flush_pending();
      appeared(path, is_directory, watched->root);
      return;
    }
    flush_pending();
    if (event.mask & IN_MOVED_FROM) {
      pending = PendingMove{event.cookie, path, is_directory};
    } else if (event.mask & IN_CREATE) {
      appeared(path, is_directory, watched->root);
    } else if (event.mask & IN_DELETE) {
      emit(WatchEvent::Kind::Remove, {path});
    } else if (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
      emit(WatchEvent::Kind::Modify, {path});
    }
  }

  // Reads and handles one buffer of events; false when none was waiting.
  bool read_events(char* buffer, std::size_t size) {
    ssize_t length = ::read(inotify_fd, buffer, size);
    if (length < 0) {
      const int error = errno;
      if (error == EINTR) return true;
      if (error != EAGAIN) handler(std::unexpected(os_error(error)));
      return false;
    }
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      handle(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return length > 0;
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      pollfd fds[3] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {catch_up_fd, POLLIN, 0}};
      int ready = ::poll(fds, 3, pending ? kMovePairingMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        handler(std::unexpected(os_error(errno)));
        return;
      }
      if (fds[1].revents & POLLIN) return;
      if (ready == 0) {
        flush_pending();
        continue;
      }
      if (fds[2].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(catch_up_fd, &count, sizeof count);
        std::uint64_t asked;
        {
          std::lock_guard lock(catch_up_mutex);
          asked = catch_up_asked;
        }
        // Everything queued before the request: the descriptor reads until it is empty.
        while (read_events(buffer, sizeof buffer)) {
        }
        {
          std::lock_guard lock(catch_up_mutex);
          catch_up_done = asked;
        }
        caught_up.notify_all();
        continue;
      }
      (void)read_events(buffer, sizeof buffer);
    }
  }
};

DirectoryWatcher::DirectoryWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirectoryWatcher::~DirectoryWatcher() = default;

std::expected<std::unique_ptr<DirectoryWatcher>, std::string> DirectoryWatcher::create(
    WatchHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return std::unexpected(os_error(errno));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return std::unexpected(os_error(errno));
  impl->catch_up_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->catch_up_fd < 0) return std::unexpected(os_error(errno));
  Impl* raw = impl.get();
  auto thread = shell::spawn_named_thread({.name = "file-watcher"}, [raw] { raw->run(); });
  if (!thread) return std::unexpected(thread.error());
  impl->thread = std::move(*thread);
  return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(std::move(impl)));
}

std::expected<void, std::string> DirectoryWatcher::watch_recursive(const std::string& root) {
  return impl_->add_root(root);
}

bool DirectoryWatcher::catch_up(std::chrono::milliseconds deadline) {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.catch_up_mutex);
  const std::uint64_t ticket = ++impl.catch_up_asked;
  std::uint64_t one = 1;
  if (::write(impl.catch_up_fd, &one, sizeof one) < 0) return false;
  return impl.caught_up.wait_for(lock, deadline, [&] { return impl.catch_up_done >= ticket; });
}

bool DirectoryWatcher::watches_root(const std::string& root) const {
  std::lock_guard lock(impl_->mutex);
  return std::any_of(impl_->watches.begin(), impl_->watches.end(), [&](const auto& watch) {
    return watch.second.is_root && watch.second.root == root;
  });
}

std::optional<std::string> DirectoryWatcher::watch_gap(const std::string& root) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->gaps.find(root);
  if (found == impl_->gaps.end()) return std::nullopt;
  return found->second;
}

void DirectoryWatcher::set_watch_limit_for_testing(std::optional<std::size_t> limit) {
  watch_limit_for_testing.store(limit ? std::max<std::size_t>(*limit, 1) : 0);
}

std::size_t DirectoryWatcher::watch_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->watches.size();
}

}  // namespace diver::files::watcher
