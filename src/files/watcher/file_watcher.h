// The file index's directory watcher: which roots are watched, and how each watcher event
// reaches the `files` table and the file-manager page ("file-change", payload "updated").
//
// Every event becomes one task on the runtime; tasks are not merged or debounced and may run in
// any order. A rename whose new path exists moves the rows (replacing rows that already held
// the new path, as an editor's atomic save does) and refreshes the new path's row.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "files/db/connection_pool.h"
#include "files/watcher/directory_watcher.h"
#include "shell/app.h"

namespace diver::files {

struct FileWatcher {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::files::FileWatcher";
  std::mutex mutex;
  std::unique_ptr<watcher::DirectoryWatcher> watcher;  // created with the first root
  std::set<std::string> roots;                         // path keys of the watched roots
};

namespace watcher {

inline constexpr std::string_view kFileChangeEvent = "file-change";
inline constexpr std::string_view kFilesWindow = "files";

// Watches `root` recursively, at most once per process; the watcher's handler keeps `app`.
[[nodiscard]] std::expected<void, std::string> watch_index_root(FileWatcher& state,
                                                                const std::string& root,
                                                                const shell::App& app);

// The watcher's handler: logs errors, spawns one task per event.
void on_watch_event(const shell::App& app, const std::expected<WatchEvent, std::string>& event);

// The task body: applies one event to the index and sends "file-change" when a write succeeded.
void apply_watch_event(const shell::App& app, const WatchEvent& event);

// The plain upsert of one path (links followed); 0 rows without a statement when the path is
// excluded or cannot be read.
[[nodiscard]] db::SqlResult<std::uint64_t> upsert_watched_path(db::ConnectionPool& pool,
                                                               const std::string& path);

void emit_file_change(const shell::App& app);

}  // namespace watcher
}  // namespace diver::files
