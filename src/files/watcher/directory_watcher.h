// A recursive directory watcher over inotify, on a thread of its own ("file-watcher").
//
// Every folder below a watched root gets a watch (excluded trees, links and names that are not
// valid UTF-8 are left out, since the per-user inotify limits are shared with other programs);
// a folder that appears later (created, or moved in) gets its watch first and is then walked,
// and what it holds is reported as created, so nothing made inside it before its watch existed
// is missed. MOVED_FROM/MOVED_TO pairs with one cookie become one rename with both paths, after
// which the renamed folder is walked again (it may have been filled, or left unwatched as an
// excluded tree, before the rename); an unpaired move is reported as a removal or a creation. A
// queue overflow re-adds the watches of every root and asks for its rescan; a watch refused by
// the watch limit asks for a rescan of the root concerned. A root may be a folder or a file;
// when it is deleted it is reported removed, and lost with the reason, as when it is moved away
// or its file system is unmounted.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace diver::files::watcher {

struct WatchEvent {
  enum class Kind { Create, Modify, Rename, Remove, Rescan, RootLost };
  Kind kind = Kind::Modify;
  // Full paths; a rename has the old path first and the new one second; a rescan and a lost
  // root name the root.
  std::vector<std::string> paths;
  // Why a rescan is asked for, or why the root's watch ended.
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

  // Watches `root` and every folder below it (or the file `root`). Fails when the root cannot be
  // watched (it does not exist, or is neither a folder nor a regular file); folders below that
  // cannot be watched are skipped.
  [[nodiscard]] std::expected<void, std::string> watch_recursive(const std::string& root);

  // Returns once every change the system reported before the call has been handed to the
  // handler (or after `deadline`, false then): what a walk just saw on disk is in the queue.
  bool catch_up(std::chrono::milliseconds deadline = std::chrono::seconds(2));

  // True while `root` (as given to `watch_recursive`) has its watch.
  bool watches_root(const std::string& root) const;

  // Why folders below `root` have no watch (the system's watch limit), until a pass over the
  // whole root watches every folder.
  [[nodiscard]] std::optional<std::string> watch_gap(const std::string& root) const;

  // How many folders are watched (tests).
  std::size_t watch_count() const;

  // Refuses watches beyond `limit` folders as the system's limit does (none: the system's).
  static void set_watch_limit_for_testing(std::optional<std::size_t> limit);

  struct Impl;

 private:
  explicit DirectoryWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace diver::files::watcher
