#include "files/watcher/file_watcher.h"

#include "files/db/file_database.h"
#include "files/index/log_targets.h"
#include "files/index/path_key.h"
#include "files/index/root_scan.h"
#include "files/watcher/index_writers.h"
#include "logging/log.h"

namespace diver::files::watcher {

std::expected<void, std::string> watch_index_root(FileWatcher& state, const std::string& root,
                                                  const shell::App& app) {
  std::lock_guard lock(state.mutex);
  const std::string key = index::normalize_path_key(root);
  if (state.roots.contains(key)) return {};
  if (!state.watcher) {
    // The handler holds the application weakly: the watcher lives inside the application's
    // states and must not keep it alive.
    std::weak_ptr<shell::AppCore> core = app.core();
    auto created =
        DirectoryWatcher::create([core](const std::expected<WatchEvent, std::string>& event) {
          if (auto alive = core.lock()) on_watch_event(shell::App(alive), event);
        });
    if (!created) return std::unexpected(created.error());
    state.watcher = std::move(*created);
  }
  if (auto watched = state.watcher->watch_recursive(root); !watched) return watched;
  state.roots.insert(key);
  return {};
}

void on_watch_event(const shell::App& app, const std::expected<WatchEvent, std::string>& event) {
  if (!event) {
    log::warn(kWatcherTarget, "file watcher error: {}", event.error());
    return;
  }
  WatchEvent copy = *event;
  (void)app.runtime().spawn([app, copy = std::move(copy)] { apply_watch_event(app, copy); });
}

db::SqlResult<std::uint64_t> upsert_watched_path(db::ConnectionPool& pool,
                                                 const std::string& path) {
  if (is_excluded_index_path(path)) return 0;
  auto metadata = index::file_system().metadata(path, index::FollowLinks::Yes);
  if (!metadata) return 0;
  IndexColumns columns = columns_for(path, *metadata);
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return upsert_plain(**connection, columns);
}

void emit_file_change(const shell::App& app) {
  app.emit_to(kFilesWindow, kFileChangeEvent, nlohmann::json("updated"));
}

namespace {

bool exists(const std::string& path) {
  return index::file_system().metadata(path, index::FollowLinks::Yes).has_value();
}

void rescan(const shell::App& app, db::ConnectionPool& pool, const WatchEvent& event) {
  const std::string& root = event.paths.front();
  log::warn(kWatcherTarget, "file watcher error: {}", event.reason);
  if (auto scanned = index::sync_index_root(pool, root); !scanned)
    log::warn(kWatcherTarget, "file watcher error: rescan of {} failed: {}", root, scanned.error());
  // The indexer status shows why the root was rescanned.
  (void)pool.execute(
      "UPDATE index_roots SET last_error = ?, updated_at = unixepoch() WHERE path = ?",
      {event.reason, root});
  emit_file_change(app);
}

}  // namespace

void apply_watch_event(const shell::App& app, const WatchEvent& event) {
  auto database = app.try_state<FileDatabase>();
  if (!database || !database->pool || event.paths.empty()) return;
  db::ConnectionPool& pool = *database->pool;

  if (event.kind == WatchEvent::Kind::Rescan) {
    rescan(app, pool, event);
    return;
  }
  if (event.kind == WatchEvent::Kind::Rename && event.paths.size() >= 2) {
    const std::string& from = event.paths[0];
    const std::string& to = event.paths[1];
    if (exists(to)) {
      auto moved = replace_indexed_subtree(pool, from, to);
      auto refreshed = upsert_watched_path(pool, to);
      if (moved || refreshed) emit_file_change(app);
      return;
    }
  }
  bool any = false;
  for (const std::string& path : event.paths) {
    bool removed = event.kind == WatchEvent::Kind::Remove || !exists(path);
    auto written = removed ? delete_indexed_subtree(pool, path) : upsert_watched_path(pool, path);
    any = any || written.has_value();
  }
  if (any) emit_file_change(app);
}

}  // namespace diver::files::watcher
