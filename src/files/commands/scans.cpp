/*
 * Runs the two page commands that fill the index, which differ in who learns of the outcome. The
 * smart scan is handed to the runtime and answered at once, so the reply says nothing about how it
 * went. A single folder is scanned inside `reply_blocking`, and its summary or error becomes the
 * reply.
 */
#include "files/commands/scans.h"

#include <fmt/format.h>

#include "files/commands/index_command.h"
#include "files/index/default_roots.h"
#include "files/index/file_system.h"
#include "files/index/log_targets.h"
#include "files/index/smart_scan.h"
#include "files/journal/journal_registration.h"
#include "files/path_safety.h"
#include "files/watcher/file_watcher.h"
#include "logging/log.h"

namespace diver::files {

// The steps build on each other: a path that fails its checks starts no watch, and a root whose
// scan failed is not registered. The scan and the messages use the root as typed, while the
// registration and the gap note both get the normalized form.
std::expected<std::string, std::string> scan_directory(const shell::App& app,
                                                       db::ConnectionPool& pool,
                                                       std::string_view path) {
  if (auto checked = validate_path_text(path); !checked) return std::unexpected(checked.error());
  const std::string root(path);
  // Links are followed, so a link to an existing folder passes and a dangling link is refused.
  if (!index::file_system().metadata(root, index::FollowLinks::Yes))
    return std::unexpected(fmt::format("Path does not exist: {}", root));
  // The watch starts before the walk, so nothing that changes during the walk is missed.
  auto done = watcher::watch_then_scan_index_root(app, pool, root);
  if (!done.scanned) return std::unexpected(fmt::format("DB Error: {}", done.scanned.error()));
  // A failed watch does not end the command: the scanned rows are already in the index, and the
  // root is still registered.
  if (!done.watched)
    log::warn(kCommandsTarget, "Could not watch index root {}: {}", root, done.watched.error());
  if (auto registered = journal::register_index_root(app, pool, index::normalize_root_path(root));
      !registered)
    return std::unexpected(registered.error());
  watcher::note_watch_gap(app, pool, index::normalize_root_path(root));
  return fmt::format("Successfully scanned {} files and started watcher in {}",
                     done.scanned->entries, root);
}

shell::Reply start_smart_scan_command(FilesCall& call) {
  auto pool = call.admit();
  if (!pool) return std::unexpected(pool.error());
  // Nobody waits for the scan: its failures are logged, its end is "scan-finished".
  auto app = call.app();
  // The lambda holds its own copies of the app and the pool handle, because this call returns
  // before the scan ends.
  if (!app.runtime().spawn_blocking(
          [app, pool = *pool] { index::run_smart_scan(app, pool, index::default_index_roots()); }))
    log::warn(kCommandsTarget, "Smart Scan not started: the app is shutting down");
  // The reply is JSON text already, so this is the value null and not a string.
  return std::string("null");
}

shell::Reply scan_directory_command(FilesCall& call) {
  auto path = call.args.text("path");
  if (!path) return std::unexpected(path.error());
  auto pool = call.admit();
  if (!pool) return std::unexpected(pool.error());
  return call.reply_blocking([app = call.app(), pool = *pool, path = *path]() -> shell::Reply {
    auto summary = scan_directory(app, *pool, path);
    if (!summary) return std::unexpected(summary.error());
    // The summary contains the path, which on Linux may hold bytes that are not UTF-8. By default
    // `dump` throws on those; `replace` writes U+FFFD instead.
    return nlohmann::json(*summary).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
}

}  // namespace diver::files
