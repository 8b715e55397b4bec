// A recursive directory watcher over inotify, on a thread of its own ("file-watcher").
//
// Every folder below a watched root gets a watch (excluded trees and links are left out, since
// the per-user inotify limits are shared with other programs); folders that appear later are
// added as they appear, and what was created inside them before their watch existed is
// reported as created. MOVED_FROM/MOVED_TO pairs with one cookie become one rename with both
// paths; an unpaired move is reported as a removal or a creation. A queue overflow, or a
// watch refused by the watch limit, asks for a rescan of the root concerned.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace diver::files::watcher {

struct WatchEvent {
  enum class Kind { Create, Modify, Rename, Remove, Rescan };
  Kind kind = Kind::Modify;
  // Full paths; a rename has the old path first and the new one second; a rescan names its root.
  std::vector<std::string> paths;
  // Why a rescan is asked for.
  std::string reason;
};

// Called on the watcher's thread with an event or a watcher error.
using WatchHandler = std::function<void(const std::expected<WatchEvent, std::string>&)>;

class DirectoryWatcher {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<DirectoryWatcher>, std::string> create(
      WatchHandler handler);
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Watches `root` and every folder below it. Fails when the root cannot be watched (it does
  // not exist, say); folders below that cannot be watched are skipped.
  [[nodiscard]] std::expected<void, std::string> watch_recursive(const std::string& root);

  // How many folders are watched (tests).
  std::size_t watch_count() const;

  struct Impl;

 private:
  explicit DirectoryWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace diver::files::watcher
