#include "files/journal/restore_index_roots.h"

#include <mutex>
#include <set>

#include "files/db/file_database.h"
#include "files/index/default_roots.h"
#include "files/index/file_system.h"
#include "files/index/log_targets.h"
#include "files/index/path_key.h"
#include "files/index/root_scan.h"
#include "files/index/smart_scan.h"
#include "files/journal/journal_registration.h"
#include "files/watcher/file_watcher.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace diver::files::journal {

std::vector<std::string> merge_root_lists(const std::vector<std::string>& registered,
                                          const std::vector<std::string>& defaults) {
  std::vector<std::string> roots = registered;
  std::set<std::string> keys;
  for (const auto& root : roots) keys.insert(index::normalize_path_key(root));
  for (const auto& root : defaults) {
    if (keys.insert(index::normalize_path_key(root)).second) roots.push_back(root);
  }
  return roots;
}

std::vector<std::int64_t> ids_outside_roots(const std::vector<IdPath>& rows,
                                            const std::vector<std::string>& roots) {
  std::vector<std::string> keys;
  for (const auto& root : roots) keys.push_back(index::normalize_path_key(root));
  std::vector<std::int64_t> outside;
  for (const IdPath& row : rows) {
    const std::string key = index::normalize_path_key(row.path);
    bool inside = false;
    for (const auto& root : keys) {
      if (index::path_is_at_or_below(key, root)) {
        inside = true;
        break;
      }
    }
    if (!inside) outside.push_back(row.id);
  }
  return outside;
}

namespace {

db::SqlResult<std::vector<std::string>> read_enabled_roots(db::Connection& connection) {
  std::vector<std::string> roots;
  auto statement =
      connection.prepare("SELECT path FROM index_roots WHERE enabled = 1 ORDER BY path");
  if (!statement) return std::unexpected(statement.error());
  while (true) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    roots.push_back((*statement)->column_text(0));
  }
  (*statement)->reset();
  return roots;
}

db::SqlResult<std::vector<IdPath>> read_prunable_rows(db::Connection& connection) {
  // Rows with tags or project links stay even outside every root.
  std::vector<IdPath> rows;
  auto statement = connection.prepare(
      "SELECT id, path FROM files WHERE id NOT IN (SELECT file_id FROM file_tags) AND id NOT IN "
      "(SELECT file_id FROM file_projects)");
  if (!statement) return std::unexpected(statement.error());
  while (true) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back({(*statement)->column_int(0), (*statement)->column_text(1)});
  }
  (*statement)->reset();
  return rows;
}

// The roots watched so far: a folder being scanned for the file manager is watched before its
// walk, and registered only after its scan.
std::vector<std::string> watched_roots(const shell::App& app) {
  std::vector<std::string> roots;
  if (auto state = app.try_state<FileWatcher>()) {
    std::lock_guard lock(state->mutex);
    for (const auto& [key, root] : state->roots) roots.push_back(root);
  }
  return roots;
}

void prune(const shell::App& app, db::ConnectionPool& pool, std::vector<std::string> roots) {
  auto fail = [](const std::string& error) {
    log::warn(kJournalTarget, "could not prune entries outside index roots: {}", error);
  };
  // Roots, rows and deletion under one write lock: a folder that became a root while the
  // restore ran (scanned for the file manager, or watched for its scan) is one of the roots
  // here, and no scan commits rows between the reading and the deletion.
  auto transaction = db::Transaction::begin(pool);
  if (!transaction) return fail(transaction.error());
  db::Connection& connection = transaction->connection();
  auto enabled = read_enabled_roots(connection);
  if (!enabled) return fail(enabled.error());
  roots.insert(roots.end(), enabled->begin(), enabled->end());
  for (std::string& root : watched_roots(app)) roots.push_back(std::move(root));
  auto rows = read_prunable_rows(connection);
  if (!rows) return fail(rows.error());
  const auto outside = ids_outside_roots(*rows, roots);
  if (auto deleted = index::delete_rows_by_id(connection, outside); !deleted)
    return fail(deleted.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  if (!outside.empty())
    log::info(kJournalTarget, "removed {} legacy entries outside registered index roots",
              outside.size());
}

}  // namespace

void restore_index_roots(const shell::App& app) {
  auto database = app.try_state<FileDatabase>();
  if (!database) return;
  db::ConnectionPool& pool = *database->pool;
  std::vector<std::string> registered;
  auto read = pool.query("SELECT path FROM index_roots WHERE enabled = 1 ORDER BY path", {},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           registered.push_back(row.column_text(0));
                           return {};
                         });
  if (!read) return;
  const std::vector<std::string> roots = merge_root_lists(registered, index::default_index_roots());

  // At the program's end the restore stops between roots and inside a scan; what it did not
  // finish is scanned again at the next start, as after a crash.
  const std::stop_token stop = shell::current_stop_token();
  const auto stopped = [] {
    log::info(kJournalTarget, "restore of the index roots stopped: the app is shutting down");
  };
  for (const std::string& root : roots) {
    if (stop.stop_requested()) return stopped();
    if (!index::file_system().metadata(root, index::FollowLinks::Yes)) {
      (void)pool.execute(
          "UPDATE index_roots SET active_backend = 'offline', last_error = ?, updated_at = "
          "unixepoch() WHERE path = ?",
          {std::string(kRootUnavailable), root});
      continue;
    }
    // Watch first, then scan: the scan runs in order with the watcher's writes, so whatever
    // changes while it walks is applied after its commit.
    auto done = watcher::watch_then_scan_index_root(app, pool, root);
    if (!done.watched)
      log::warn(kJournalTarget, "could not restore watcher for {}: {}", root, done.watched.error());
    if (!done.scanned && stop.stop_requested()) return stopped();
    if (!done.scanned) {
      log::warn(kJournalTarget, "could not synchronize index root {}: {}", root,
                done.scanned.error());
      continue;
    }
    if (auto registered_root = register_index_root(app, pool, root); !registered_root) {
      log::warn(kJournalTarget, "could not restore native journal for {}: {}", root,
                registered_root.error());
      continue;
    }
    // The indexer status says why the root has no live updates.
    if (!done.watched)
      (void)pool.execute(
          "UPDATE index_roots SET last_error = ?, updated_at = unixepoch() WHERE path = ?",
          {done.watched.error(), root});
    else
      watcher::note_watch_gap(app, pool, root);
  }
  if (stop.stop_requested()) return stopped();
  if (!roots.empty()) prune(app, pool, roots);
  index::emit_scan_finished(app);
}

}  // namespace diver::files::journal
