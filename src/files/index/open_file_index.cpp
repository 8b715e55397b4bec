#include "files/index/open_file_index.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "files/db/database_recovery.h"
#include "files/db/file_database.h"
#include "files/db/schema.h"
#include "files/index/log_targets.h"
#include "files/journal/journal_reader.h"
#include "files/journal/journal_registration.h"
#include "files/journal/restore_index_roots.h"
#include "files/path_safety.h"
#include "files/search/full_text_merge.h"
#include "files/watcher/file_watcher.h"
#include "logging/log.h"
#include "platform/paths.h"
#include "shell/blocking_wait.h"
#include "shell/runtime.h"

namespace diver::files::index {

namespace {

std::mutex start_lock;
std::mutex folders_mutex;
std::optional<std::vector<std::filesystem::path>> own_folders;

std::mutex hook_mutex;
std::function<void()> opening_hook;
std::function<void()> check_hook;

// Whether a background opening runs in this application, for the commands that wait for it.
struct FileIndexOpening {
  static constexpr std::string_view kTypeName = "diver::files::index::FileIndexOpening";
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
  std::string failure;  // why the last opening failed; empty when it did not
};

// Marks the opening ended once: when its task finishes, or when the task is dropped or fails
// before (its captures go then), so that no command waits for an opening that never ends.
class OpeningEnd {
 public:
  explicit OpeningEnd(std::shared_ptr<FileIndexOpening> opening) : opening_(std::move(opening)) {}
  ~OpeningEnd() { end(); }
  OpeningEnd(const OpeningEnd&) = delete;
  OpeningEnd& operator=(const OpeningEnd&) = delete;
  void end() {
    std::lock_guard lock(opening_->mutex);
    if (!opening_->running) return;
    opening_->running = false;
    opening_->ended.notify_all();
  }

 private:
  std::shared_ptr<FileIndexOpening> opening_;
};

// Records the application's own folders for the path-safety rules; the data folder, when it
// could be resolved.
std::optional<std::filesystem::path> record_own_folders() {
  auto data = platform::app_data_dir();
  std::vector<std::filesystem::path> folders;
  if (data) folders.push_back(*data);
  if (auto config = platform::app_config_dir()) folders.push_back(*config);
  if (auto logs = platform::app_log_dir()) folders.push_back(logs->parent_path());
  // From here on the files commands treat the app's own folders as system folders.
  files::record_app_owned_folders(folders);
  std::lock_guard folders_lock(folders_mutex);
  if (!own_folders) own_folders = std::move(folders);
  return data;
}

constexpr std::string_view kNoDataFolder =
    "Could not open the file index: the application data folder could not be resolved";

}  // namespace

std::vector<std::filesystem::path> app_own_folders() {
  std::lock_guard lock(folders_mutex);
  return own_folders.value_or(std::vector<std::filesystem::path>{});
}

std::expected<void, std::string> open_file_index(const shell::App& app) {
  std::lock_guard lock(start_lock);
  if (app.try_state<FileDatabase>()) return {};

  auto data = record_own_folders();
  if (!data) return std::unexpected(std::string(kNoDataFolder));
  // A damaged index file is moved aside and a new one made; the restore below fills it again.
  // The check of every page takes seconds on a large index, so it runs once the index serves.
  auto pool = db::open_file_database_renewing_damage(*data, {}, {}, db::DamageCheck::Later);
  if (!pool) return std::unexpected(fmt::format("Could not open the file index: {}", pool.error()));

  (void)app.try_manage(std::make_shared<FileWatcher>());
  (void)app.try_manage(journal::make_native_journal_manager());
  (void)app.try_manage(std::make_shared<FileDatabase>(FileDatabase{*pool}));
  // The restore walks whole trees: it belongs on the blocking pool, not on a command worker.
  // It follows the check, so that it writes to the file that stays.
  (void)app.runtime().spawn_blocking([app, pool = *pool, folder = *data] {
    std::function<void()> hook;
    {
      std::lock_guard hook_lock(hook_mutex);
      hook = check_hook;
    }
    if (hook) hook();
    if (auto checked = db::check_renewing_damage(*pool, folder); !checked) {
      // Cut short at the program's end: nothing failed, the next opening checks again.
      if (shell::current_stop_token().stop_requested()) return;
      log::error(kCommandsTarget, "the damage check of the file index failed: {}", checked.error());
    }
    journal::restore_index_roots(app);
    // In the quiet after the restore's scans, which leave many segments: every later search
    // looks its terms up in one.
    if (auto merged = search::merge_full_text_segments(*pool, shell::current_stop_token()); !merged)
      log::warn(kCommandsTarget, "merging the full-text segments failed: {}", merged.error());
  });
  return {};
}

std::expected<void, std::string> start_file_index_opening(const shell::App& app) {
  if (app.try_state<FileDatabase>()) return {};
  if (!record_own_folders()) return std::unexpected(std::string(kNoDataFolder));
  (void)app.try_manage(std::make_shared<FileIndexOpening>());
  auto opening = app.try_state<FileIndexOpening>();
  {
    std::lock_guard lock(opening->mutex);
    if (opening->running || app.try_state<FileDatabase>()) return {};
    opening->running = true;
    opening->failure.clear();
  }
  auto end = std::make_shared<OpeningEnd>(opening);
  (void)app.runtime().spawn_blocking([app, end, opening] {
    std::function<void()> hook;
    {
      std::lock_guard lock(hook_mutex);
      hook = opening_hook;
    }
    if (hook) hook();
    if (auto opened = open_file_index(app); !opened) {
      log::error(kCommandsTarget,
                 "{}; the index commands stay unavailable until the file "
                 "manager is opened again",
                 opened.error());
      std::lock_guard lock(opening->mutex);
      opening->failure = opened.error();
    }
    end->end();
  });
  return {};
}

bool file_index_opening(const shell::App& app) {
  auto opening = app.try_state<FileIndexOpening>();
  if (!opening) return false;
  std::lock_guard lock(opening->mutex);
  return opening->running;
}

std::optional<std::string> await_file_index_opening(const shell::App& app) {
  auto opening = app.try_state<FileIndexOpening>();
  if (!opening) return std::nullopt;
  std::unique_lock lock(opening->mutex);
  if (opening->running)
    shell::block_in_place([&] { opening->ended.wait(lock, [&] { return !opening->running; }); });
  if (opening->failure.empty() || app.try_state<FileDatabase>()) return std::nullopt;
  return opening->failure;
}

void set_file_index_opening_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  opening_hook = std::move(hook);
}

void set_file_index_check_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  check_hook = std::move(hook);
}

}  // namespace diver::files::index
