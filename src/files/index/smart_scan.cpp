#include "files/index/smart_scan.h"

#include "files/index/log_targets.h"
#include "files/index/path_key.h"
#include "files/index/root_scan.h"
#include "files/journal/journal_registration.h"
#include "files/watcher/file_watcher.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace diver::files::index {

void emit_scan_finished(const shell::App& app) {
  app.emit_to(watcher::kFilesWindow, kScanFinishedEvent, nlohmann::json(nullptr));
}

void run_smart_scan(const shell::App& app, std::shared_ptr<db::ConnectionPool> pool,
                    const std::vector<std::string>& roots) {
  const std::stop_token stop = shell::current_stop_token();
  for (const std::string& given : roots) {
    // At the program's end the rest is left for the next scan.
    if (stop.stop_requested()) return;
    // The scan, the watcher and the registration all take the root under one text.
    const std::string root = normalize_root_path(given);
    // Watch first, then scan in order with the watcher's writes.
    auto done = watcher::watch_then_scan_index_root(app, *pool, root);
    if (!done.scanned && stop.stop_requested()) return;
    if (!done.scanned) {
      log::error(kCommandsTarget, "Smart Scan database error for {}: {}", root,
                 done.scanned.error());
      continue;
    }
    if (!done.watched)
      log::warn(kCommandsTarget, "Could not watch index root {}: {}", root, done.watched.error());
    if (auto registered = journal::register_index_root(app, *pool, root); !registered)
      log::warn(kCommandsTarget, "Could not register index root {}: {}", root, registered.error());
    else
      watcher::note_watch_gap(app, *pool, root);
  }
  emit_scan_finished(app);
}

}  // namespace diver::files::index
