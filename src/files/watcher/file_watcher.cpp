#include "files/watcher/file_watcher.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "files/common/text.h"
#include "files/db/file_database.h"
#include "files/index/log_targets.h"
#include "files/index/path_key.h"
#include "files/journal/restore_index_roots.h"
#include "files/watcher/index_writers.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace diver::files::watcher {

namespace {

// Busy and locked (with their extended codes), and a pool without a free connection: the
// database is only occupied, so the batch is tried again.
bool is_busy(const std::string& error) {
  if (error == db::kPoolTimedOut) return true;
  const auto at = error.find("(code: ");
  if (at == std::string::npos) return false;
  const int code = std::atoi(error.c_str() + at + 7);
  return (code & 0xff) == 5 || (code & 0xff) == 6;
}

bool indexable(const index::FileMetadata& metadata) {
  return metadata.kind == index::FileKind::File || metadata.kind == index::FileKind::Directory;
}

void log_not_utf8(const std::string& path) {
  log::warn(kWatcherTarget, "file watcher left out {}: the name is not valid UTF-8",
            to_display_text(path));
}

// The rows below `path` as a byte-wise range, as the subtree statements match them.
std::string range_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

constexpr std::string_view kSubtreeWhere = "path = ? OR (path >= ? AND path < ?)";

std::vector<db::SqlValue> subtree_params(const std::string& path) {
  return {path, path + "/", range_end(path + "/")};
}

// The writes of one run of path events, on the batch's transaction.
//
// The full-text triggers cost a tokenisation and an index write per row and statement, which a
// burst of tens of thousands of changes cannot afford; so the batch runs with this connection's
// triggers off, notes the name and path each touched row had before, and brings `file_search`
// up to date in two statements before the commit. With the triggers off the cascades of the
// links are done here as well. Readers never see the difference: it all commits at once.
class SegmentWriter {
 public:
  explicit SegmentWriter(db::Connection& connection) : connection_(connection) {}

  bool busy() const { return busy_; }
  const std::string& busy_error() const { return busy_error_; }

  // The full-text entries of every touched row, as the triggers would have written them.
  [[nodiscard]] db::SqlResult<void> finish_full_text() {
    if (auto made = connection_.execute_batch(
            "CREATE TEMP TABLE IF NOT EXISTS watcher_fts_out (id INTEGER PRIMARY KEY, name, path);"
            "CREATE TEMP TABLE IF NOT EXISTS watcher_fts_in (id INTEGER PRIMARY KEY);");
        !made)
      return made;
    auto current = connection_.prepare("SELECT name, path FROM files WHERE id = ?");
    if (!current) return std::unexpected(current.error());
    for (const auto& [id, before] : before_) {
      db::Statement& s = **current;
      if (auto bound = s.bind_int(1, id); !bound) return bound;
      auto row = s.step();
      if (!row) return std::unexpected(row.error());
      std::optional<Image> now;
      if (*row) now = Image{s.column_text(0), s.column_text(1)};
      s.reset();
      if (before && before != now) {
        auto out = connection_.execute("INSERT INTO watcher_fts_out VALUES (?, ?, ?)",
                                       {id, before->name, before->path});
        if (!out) return std::unexpected(out.error());
      }
      if (now && before != now) {
        auto in = connection_.execute("INSERT INTO watcher_fts_in VALUES (?)", {id});
        if (!in) return std::unexpected(in.error());
      }
    }
    return connection_.execute_batch(
        "INSERT INTO file_search(file_search, rowid, name, path) SELECT 'delete', id, name, path "
        "FROM watcher_fts_out;"
        "INSERT INTO file_search(rowid, name, path) SELECT f.id, f.name, f.path FROM files f "
        "JOIN watcher_fts_in t ON t.id = f.id;"
        "DELETE FROM watcher_fts_out; DELETE FROM watcher_fts_in;");
  }

  void apply(const WatchEvent& event) {
    switch (event.kind) {
      case WatchEvent::Kind::Create:
      case WatchEvent::Kind::Modify:
        for (const std::string& path : event.paths) refresh(path);
        break;
      case WatchEvent::Kind::Remove:
        for (const std::string& path : event.paths) remove(path);
        break;
      case WatchEvent::Kind::Rename:
        if (event.paths.size() >= 2) {
          rename(event.paths[0], event.paths[1]);
        } else {
          for (const std::string& path : event.paths) refresh(path);
        }
        break;
      case WatchEvent::Kind::RootLost:
        for (const std::string& root : event.paths) lost(root, event.reason);
        break;
      case WatchEvent::Kind::Rescan:
        break;  // runs between segments
    }
  }

 private:
  template <class T>
  bool ok(const db::SqlResult<T>& result, std::string_view what, const std::string& path) {
    if (result) return true;
    if (is_busy(result.error())) {
      busy_ = true;
      busy_error_ = result.error();
    } else {
      log::warn(kWatcherTarget, "file watcher could not {} {}: {}", what, to_display_text(path),
                result.error());
    }
    return false;
  }

  // The row of `path` as the disk has it now. A path that is gone writes nothing: the watcher
  // reports what became of it (a removal, or a rename that moves its row and links along), and
  // deleting here would drop the row before the rename could move it. A path that is there but
  // no regular file or folder (a FIFO, a socket, a device) never keeps a row.
  void refresh(const std::string& path) {
    if (fresh_.contains(path)) return;  // already read from the disk in this batch
    fresh_.insert(path);
    if (is_excluded_index_path(path)) return;
    if (!is_valid_utf8(path)) {
      log_not_utf8(path);
      return;
    }
    auto metadata = index::file_system().metadata(path, index::FollowLinks::Yes);
    if (!metadata) return;
    if (!indexable(*metadata)) {
      delete_where(kSubtreeWhere, subtree_params(path), path);
      return;
    }
    upsert(columns_for(path, *metadata));
  }

  void remove(const std::string& path) {
    fresh_.clear();
    delete_where(kSubtreeWhere, subtree_params(path), path);
  }

  void rename(const std::string& from, const std::string& to) {
    // Rows never move into a tree the index leaves out.
    if (is_excluded_index_path(to) || !is_valid_utf8(to)) {
      if (!is_valid_utf8(to)) log_not_utf8(to);
      remove(from);
      return;
    }
    fresh_.clear();
    auto looked = connection_.prepare("SELECT 1 FROM files WHERE path = ?");
    if (!ok(looked, "read", to)) return;
    db::Statement& statement = **looked;
    if (!ok(statement.bind_text(1, to), "read", to)) return;
    auto row = statement.step();
    if (!ok(row, "read", to)) return;
    const bool target_has_row = *row;
    statement.reset();
    if (!note(kSubtreeWhere, subtree_params(from), from)) return;
    if (target_has_row) {
      // The rows that the move drops: those below the target and the source's own row.
      const std::string below = to + "/";
      if (!note("path >= ? AND path < ?", {below, range_end(below)}, to) ||
          !drop_links("path >= ? AND path < ?", {below, range_end(below)}, to) ||
          !drop_links("path = ?", {from}, from))
        return;
      if (!ok(move_onto_row_on(connection_, from, to), "move", from) && busy_) return;
    } else if (!ok(rename_subtree_on(connection_, from, to), "move", from) && busy_) {
      return;
    }
    // A move that failed (a row below already held a new path) still leaves the new path's own
    // row to be written.
    // When the new path is gone again, a later event moves or removes the rows from there.
    refresh(to);
  }

  void lost(const std::string& root, const std::string& reason) {
    log::warn(kWatcherTarget, "file watcher error: {}", reason);
    (void)ok(connection_.execute("UPDATE index_roots SET active_backend = 'offline', last_error = "
                                 "?, updated_at = unixepoch() WHERE path = ?",
                                 {std::string(journal::kRootUnavailable), root}),
             "mark offline", root);
  }

  struct Image {
    std::string name;
    std::string path;
    bool operator==(const Image&) const = default;
  };

  // Notes the rows matching `where` before they change: id -> name and path before the batch.
  bool note(std::string_view where, const std::vector<db::SqlValue>& params,
            const std::string& path, std::vector<std::int64_t>* ids = nullptr) {
    auto statement =
        connection_.prepare(fmt::format("SELECT id, name, path FROM files WHERE {}", where));
    if (!ok(statement, "read", path)) return false;
    db::Statement& s = **statement;
    if (!ok(s.bind_all(params), "read", path)) return false;
    while (true) {
      auto row = s.step();
      if (!ok(row, "read", path)) return false;
      if (!*row) break;
      const std::int64_t id = s.column_int(0);
      before_.try_emplace(id, Image{s.column_text(1), s.column_text(2)});
      if (ids) ids->push_back(id);
    }
    s.reset();
    return true;
  }

  // What the cascades would delete with the rows matching `where`.
  bool drop_links(std::string_view where, const std::vector<db::SqlValue>& params,
                  const std::string& path) {
    for (std::string_view table : {"file_tags", "file_projects"}) {
      if (!ok(connection_.execute(fmt::format("DELETE FROM {} WHERE file_id IN (SELECT id FROM "
                                              "files WHERE {})",
                                              table, where),
                                  params),
              "remove", path))
        return false;
    }
    return true;
  }

  // Deletes the rows matching `where`, with their links.
  void delete_where(std::string_view where, const std::vector<db::SqlValue>& params,
                    const std::string& path) {
    if (!note(where, params, path) || !drop_links(where, params, path)) return;
    (void)ok(connection_.execute(fmt::format("DELETE FROM files WHERE {}", where), params),
             "remove", path);
  }

  void upsert(const IndexColumns& columns) {
    std::vector<std::int64_t> existing;
    if (!note("path = ?", {columns.path}, columns.path, &existing)) return;
    auto written = upsert_plain(connection_, columns);
    if (!ok(written, "write", columns.path)) return;
    if (existing.empty() && *written > 0)
      before_.try_emplace(sqlite3_last_insert_rowid(connection_.handle()), std::nullopt);
  }

  db::Connection& connection_;
  bool busy_ = false;
  std::string busy_error_;
  // Rows touched in this batch: their name and path before it, none for rows it inserted.
  std::unordered_map<std::int64_t, std::optional<Image>> before_;
  // Paths read from the disk since the last removal or rename in this batch: a second event
  // for one of them finds nothing new.
  std::unordered_set<std::string> fresh_;
};

bool stopping(const BatchOptions& options) { return options.stopping && options.stopping(); }

// Waits a little longer each time the database was busy, at most half a second.
void pause_before_retry(std::size_t attempt) {
  auto pause = std::chrono::milliseconds(10) * (1 << std::min<std::size_t>(attempt, 6));
  std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(500)));
}

constexpr std::size_t kAttemptsOnOtherErrors = 5;

// One transaction for `events`; tried again as a whole while the database is busy.
void apply_segment(db::ConnectionPool& pool, const std::vector<WatchEvent>& events,
                   const BatchOptions& options, BatchOutcome& outcome) {
  std::size_t other_failures = 0;
  for (std::size_t attempt = 0;; ++attempt) {
    std::string error;
    {
      auto transaction = db::Transaction::begin(pool);
      if (transaction) {
        db::TriggersOff triggers_off(transaction->connection());
        SegmentWriter writer(transaction->connection());
        auto off = triggers_off.start();
        if (off) {
          for (const WatchEvent& event : events) {
            writer.apply(event);
            if (writer.busy()) break;
          }
        }
        db::SqlResult<void> full_text;
        if (!off)
          full_text = std::unexpected(off.error());
        else if (!writer.busy())
          full_text = writer.finish_full_text();
        if (!full_text) {
          error = full_text.error();
        } else if (!writer.busy()) {
          auto committed = transaction->commit();
          if (committed) {
            outcome.wrote = true;
            return;
          }
          error = committed.error();
        } else {
          error = writer.busy_error();
        }
      } else {
        error = transaction.error();
      }
    }  // rolled back unless committed
    if (!is_busy(error) && ++other_failures >= kAttemptsOnOtherErrors) {
      log::warn(kWatcherTarget, "file watcher could not write {} changes: {}", events.size(),
                error);
      return;
    }
    if (stopping(options)) {
      log::warn(kWatcherTarget, "file watcher stopped before writing {} changes: {}", events.size(),
                error);
      return;
    }
    ++outcome.retries;
    if (options.on_retry) options.on_retry(error);
    pause_before_retry(attempt);
  }
}

void add_renames(const std::vector<WatchEvent>& events, std::size_t from,
                 std::vector<index::PendingMove>& moves) {
  for (std::size_t k = from; k < events.size(); ++k)
    if (events[k].kind == WatchEvent::Kind::Rename && events[k].paths.size() >= 2)
      moves.push_back({events[k].paths[0], events[k].paths[1]});
}

void rescan(db::ConnectionPool& pool, const WatchEvent& event, const BatchOptions& options,
            BatchOutcome& outcome, const std::function<std::vector<index::PendingMove>()>& moves) {
  const std::string& root = event.paths.front();
  log::warn(kWatcherTarget, "file watcher error: {}", event.reason);
  for (std::size_t attempt = 0;; ++attempt) {
    auto scanned =
        index::sync_index_root(pool, root, {.pending_moves = moves, .stop = options.stop});
    if (scanned) break;
    if (options.stop.stop_requested()) return;
    if (!is_busy(scanned.error()) || stopping(options)) {
      log::warn(kWatcherTarget, "file watcher error: rescan of {} failed: {}", root,
                scanned.error());
      break;
    }
    ++outcome.retries;
    if (options.on_retry) options.on_retry(scanned.error());
    pause_before_retry(attempt);
  }
  // The indexer status shows why the root was rescanned.
  if (auto noted = pool.execute(
          "UPDATE index_roots SET last_error = ?, updated_at = unixepoch() WHERE path = ?",
          {event.reason, root});
      !noted)
    log::warn(kWatcherTarget, "file watcher could not note the rescan of {}: {}", root,
              noted.error());
  outcome.wrote = true;
}

}  // namespace

BatchOutcome apply_watch_events(db::ConnectionPool& pool, const std::vector<WatchEvent>& events,
                                const BatchOptions& options) {
  BatchOutcome outcome;
  std::vector<WatchEvent> segment;
  std::set<std::string> rescanned;
  for (std::size_t k = 0; k < events.size(); ++k) {
    const WatchEvent& event = events[k];
    if (event.paths.empty()) continue;
    if (event.kind != WatchEvent::Kind::Rescan) {
      segment.push_back(event);
      continue;
    }
    if (!segment.empty()) apply_segment(pool, segment, options, outcome);
    segment.clear();
    // One scan per root and batch: it reads the whole tree as it is now.
    if (rescanned.insert(event.paths.front()).second) {
      rescan(pool, event, options, outcome, [&] {
        std::vector<index::PendingMove> moves;
        add_renames(events, k + 1, moves);
        if (options.queued_moves) {
          auto later = options.queued_moves();
          moves.insert(moves.end(), later.begin(), later.end());
        }
        return moves;
      });
    }
  }
  if (!segment.empty()) apply_segment(pool, segment, options, outcome);
  return outcome;
}

std::expected<void, std::string> watch_index_root(FileWatcher& state, const std::string& root,
                                                  const shell::App& app) {
  std::lock_guard lock(state.mutex);
  const std::string key = index::normalize_path_key(root);
  if (auto known = state.roots.find(key); known != state.roots.end()) {
    if (state.watcher && state.watcher->watches_root(known->second)) return {};
    state.roots.erase(known);  // its watch was lost (deleted, moved away, unmounted)
  }
  if (!state.writer) {
    // The writer holds the application weakly: the watcher lives inside the application's
    // states and must not keep it alive.
    std::weak_ptr<shell::AppCore> core = app.core();
    auto started = ChangeWriter::start(
        [core](std::vector<WatchEvent>& batch, const std::function<bool()>& stopping) {
          auto alive = core.lock();
          if (!alive) return;
          shell::App owner(alive);
          auto database = owner.try_state<FileDatabase>();
          if (!database || !database->pool) return;  // the index is not open
          auto watching = owner.try_state<FileWatcher>();
          BatchOptions options{.stopping = stopping, .stop = owner.runtime().stop_token()};
          if (watching) options.queued_moves = [&] { return moves_not_yet_written(*watching); };
          auto outcome = apply_watch_events(*database->pool, batch, options);
          if (outcome.wrote) emit_file_change(owner);
        },
        {});
    if (!started) return std::unexpected(started.error());
    state.writer = std::move(*started);
  }
  if (!state.watcher) {
    auto created = DirectoryWatcher::create(
        [writer = state.writer](const std::expected<WatchEvent, std::string>& event) {
          on_watch_event(*writer, event);
        });
    if (!created) return std::unexpected(created.error());
    state.watcher = std::move(*created);
  }
  if (auto watched = state.watcher->watch_recursive(root); !watched) return watched;
  state.roots.emplace(key, root);
  return {};
}

void run_in_order_with_watcher(FileWatcher& state, const std::function<void()>& job) {
  std::shared_ptr<ChangeWriter> writer;
  {
    std::lock_guard lock(state.mutex);
    writer = state.writer;
  }
  if (!writer || !writer->run_in_order(job)) job();
}

WatchedScan watch_then_scan_index_root(const shell::App& app, db::ConnectionPool& pool,
                                       const std::string& given) {
  // The watch and the scan must agree on the root's text, whatever spelling it came in.
  const std::string root = index::normalize_root_path(given);
  WatchedScan result{{}, std::unexpected(std::string())};
  auto state = app.try_state<FileWatcher>();
  if (!state) {
    result.scanned = index::sync_index_root(pool, root);
    return result;
  }
  result.watched = watch_index_root(*state, root, app);
  // The scan may run on the writer's thread, which knows no stop of its own: it takes this one.
  const std::stop_token stop = shell::current_stop_token();
  run_in_order_with_watcher(*state, [&] {
    result.scanned = index::sync_index_root(
        pool, root, {.pending_moves = [&] { return moves_not_yet_written(*state); }, .stop = stop});
  });
  return result;
}

void note_watch_gap(const shell::App& app, db::ConnectionPool& pool, const std::string& root) {
  auto state = app.try_state<FileWatcher>();
  if (!state) return;
  std::optional<std::string> gap;
  {
    std::lock_guard lock(state->mutex);
    if (state->watcher) gap = state->watcher->watch_gap(index::normalize_root_path(root));
  }
  if (!gap) return;
  if (auto noted = pool.execute(
          "UPDATE index_roots SET last_error = ?, updated_at = unixepoch() WHERE path = ?",
          {*gap, root});
      !noted)
    log::warn(kWatcherTarget, "file watcher could not note the unwatched folders of {}: {}", root,
              noted.error());
}

std::vector<index::PendingMove> moves_not_yet_written(FileWatcher& state) {
  std::shared_ptr<ChangeWriter> writer;
  {
    std::lock_guard lock(state.mutex);
    if (state.watcher && !state.watcher->catch_up())
      log::warn(kWatcherTarget, "file watcher did not hand over its changes in time");
    writer = state.writer;
  }
  std::vector<index::PendingMove> moves;
  if (writer) add_renames(writer->queued_events(), 0, moves);
  return moves;
}

void on_watch_event(ChangeWriter& writer, const std::expected<WatchEvent, std::string>& event) {
  if (!event) {
    log::warn(kWatcherTarget, "file watcher error: {}", event.error());
    return;
  }
  writer.push(*event);
}

db::SqlResult<std::uint64_t> upsert_watched_path(db::ConnectionPool& pool,
                                                 const std::string& path) {
  if (is_excluded_index_path(path)) return 0;
  if (!is_valid_utf8(path)) {
    log_not_utf8(path);
    return 0;
  }
  auto metadata = index::file_system().metadata(path, index::FollowLinks::Yes);
  if (!metadata || !indexable(*metadata)) return 0;
  IndexColumns columns = columns_for(path, *metadata);
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return upsert_plain(**connection, columns);
}

void emit_file_change(const shell::App& app) {
  app.emit_to(kFilesWindow, kFileChangeEvent, nlohmann::json("updated"));
}

}  // namespace diver::files::watcher
