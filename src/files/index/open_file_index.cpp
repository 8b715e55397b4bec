#include "files/index/open_file_index.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "files/db/database_recovery.h"
#include "files/db/file_database.h"
#include "files/db/schema.h"
#include "files/journal/journal_reader.h"
#include "files/journal/journal_registration.h"
#include "files/journal/restore_index_roots.h"
#include "files/path_safety.h"
#include "files/watcher/file_watcher.h"
#include "platform/paths.h"

namespace diver::files::index {

namespace {

std::mutex start_lock;
std::mutex folders_mutex;
std::optional<std::vector<std::filesystem::path>> own_folders;

}  // namespace

std::vector<std::filesystem::path> app_own_folders() {
  std::lock_guard lock(folders_mutex);
  return own_folders.value_or(std::vector<std::filesystem::path>{});
}

std::expected<void, std::string> open_file_index(const shell::App& app) {
  std::lock_guard lock(start_lock);
  if (app.try_state<FileDatabase>()) return {};

  auto data = platform::app_data_dir();
  {
    std::vector<std::filesystem::path> folders;
    if (data) folders.push_back(*data);
    if (auto config = platform::app_config_dir()) folders.push_back(*config);
    if (auto logs = platform::app_log_dir()) folders.push_back(logs->parent_path());
    // From here on the files commands treat the app's own folders as system folders.
    files::record_app_owned_folders(folders);
    std::lock_guard folders_lock(folders_mutex);
    if (!own_folders) own_folders = std::move(folders);
  }
  if (!data)
    return std::unexpected(std::string(
        "Could not open the file index: the application data folder could not be resolved"));
  // A damaged index file is moved aside and a new one made; the restore below fills it again.
  auto pool = db::open_file_database_renewing_damage(*data);
  if (!pool) return std::unexpected(fmt::format("Could not open the file index: {}", pool.error()));

  (void)app.try_manage(std::make_shared<FileWatcher>());
  (void)app.try_manage(journal::make_native_journal_manager());
  (void)app.try_manage(std::make_shared<FileDatabase>(FileDatabase{*pool}));
  // The restore walks whole trees: it belongs on the blocking pool, not on a command worker.
  (void)app.runtime().spawn_blocking([app] { journal::restore_index_roots(app); });
  return {};
}

}  // namespace diver::files::index
