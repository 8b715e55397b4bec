// The file index's directory watcher: which roots are watched, and how the watcher's events
// reach the `files` table and the file-manager page ("file-change", payload "updated").
//
// Events are applied in order by one writer thread, in batches (one transaction per burst, one
// "file-change" per batch that wrote), off the command workers; a batch that meets a busy
// database is rolled back and tried again, so no change is lost behind a scan or a command.
// A rename whose new path exists moves the rows and refreshes the new path's row; when the new
// path already had a row (an editor's atomic save, a staged write), that row stays with its id,
// tags and projects, and the old path's row goes. Only regular files and folders with names
// that are valid UTF-8 get rows.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/index/root_scan.h"
#include "files/watcher/change_writer.h"
#include "files/watcher/directory_watcher.h"
#include "shell/app.h"

namespace diver::files {

struct FileWatcher {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::files::FileWatcher";
  std::mutex mutex;
  // Declared before `watcher`, which feeds it: the watcher's thread ends first.
  std::shared_ptr<watcher::ChangeWriter> writer;
  std::unique_ptr<watcher::DirectoryWatcher> watcher;  // created with the first root
  std::map<std::string, std::string> roots;            // path key -> the root as first watched
};

namespace watcher {

inline constexpr std::string_view kFileChangeEvent = "file-change";
inline constexpr std::string_view kFilesWindow = "files";

// Watches `root` recursively, at most once per process while its watch lives (a root that was
// deleted or moved away is watched again by a later call); the writer keeps `app` weakly.
[[nodiscard]] std::expected<void, std::string> watch_index_root(FileWatcher& state,
                                                                const std::string& root,
                                                                const shell::App& app);

// Runs `job` in order with the watcher's writes: after the events queued so far, before the
// ones that come later. Inline when no watcher runs.
void run_in_order_with_watcher(FileWatcher& state, const std::function<void()>& job);

// Watches `root` first (when the watcher state is managed), then scans it in order with the
// watcher's writes: what changes while the tree is walked is applied after the scan's commit,
// so neither a file made during the walk nor one deleted during it is left wrong.
struct WatchedScan {
  std::expected<void, std::string> watched;  // success as well when no watcher state is managed
  std::expected<index::ScanCounts, std::string> scanned;
};
[[nodiscard]] WatchedScan watch_then_scan_index_root(const shell::App& app,
                                                     db::ConnectionPool& pool,
                                                     const std::string& root);

// Puts into the root's status (`last_error`) why folders below it have no watch (the system's
// watch limit), for as long as that lasts: the registration that follows a scan clears the text.
void note_watch_gap(const shell::App& app, db::ConnectionPool& pool, const std::string& root);

// The renames the watcher has seen and the writer not yet written, in order; the watcher first
// hands over what the system has reported so far.
[[nodiscard]] std::vector<index::PendingMove> moves_not_yet_written(FileWatcher& state);

// The watcher's handler: logs errors, queues events on the writer.
void on_watch_event(ChangeWriter& writer, const std::expected<WatchEvent, std::string>& event);

struct BatchOptions {
  // Called before a batch is tried again after `error` (a busy database); tests watch it.
  std::function<void(const std::string& error)> on_retry;
  // True when the writer is going away: a batch waiting to retry gives up (logged).
  std::function<bool()> stopping;
  // The renames queued after this batch, which a rescan in it leaves their rows to.
  std::function<std::vector<index::PendingMove>()> queued_moves;
  // The program's end (the runtime's stop; the writer's own thread knows none): a rescan stops
  // at it and leaves the root to the next start's restore.
  std::stop_token stop;
};
struct BatchOutcome {
  bool wrote = false;  // a write succeeded (a skipped upsert counts): "file-change" is due
  std::size_t retries = 0;
};
// Applies `events` in order: one transaction per run of path events (rescans run on their own
// between them), tried again as a whole while the database is busy.
BatchOutcome apply_watch_events(db::ConnectionPool& pool, const std::vector<WatchEvent>& events,
                                const BatchOptions& options = {});

// The plain upsert of one path (links followed); 0 rows without a statement when the path is
// excluded, not valid UTF-8, cannot be read, or is neither a regular file nor a folder.
[[nodiscard]] db::SqlResult<std::uint64_t> upsert_watched_path(db::ConnectionPool& pool,
                                                               const std::string& path);

void emit_file_change(const shell::App& app);

}  // namespace watcher
}  // namespace diver::files
