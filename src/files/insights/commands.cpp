#include "files/insights/commands.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell/blocking.h"
#include "files/commands/index_command.h"
#include "files/common/services.h"
#include "files/common/text.h"
#include "files/db/file_database.h"
#include "files/insights/analysis.h"
#include "files/insights/cleanup.h"
#include "files/insights/recycle_bin.h"
#include "files/insights/volume.h"
#include "files/path_safety.h"
#include "files/watcher/file_watcher.h"
#include "logging/log.h"
#include "main_thread/window_guard.h"
#include "platform/paths.h"
#include "platform/user_dirs.h"
#include "shell/command_args.h"
#include "shell/try.h"

namespace diver::files::insights {
namespace {

using shell::Invocation;
using shell::Reply;

constexpr std::string_view kCleanupTarget = "zuvevu_ravud_desktop_lib::files::cleanup";

std::expected<void, std::string> guard(const Invocation& invocation) {
  return ensure_window_allowed(invocation.webview, kFilesWindows);
}

std::expected<std::shared_ptr<FileDatabase>, std::string> index_state(
    const Invocation& invocation) {
  if (auto database = invocation.webview.app().try_state<FileDatabase>()) return database;
  return std::unexpected(fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      invocation.command));
}

std::optional<std::filesystem::path> profile_folder() { return platform::home_dir(); }

std::optional<std::string> downloads_folder() {
  return platform::read_user_dirs()[platform::UserDir::Downloads];
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// An optional boolean: absent and null both false.
std::expected<bool, std::string> optional_flag(const Invocation& invocation,
                                               std::string_view key) {
  const auto found = invocation.args.find(std::string(key));
  if (found == invocation.args.end() || found->is_null()) return false;
  return shell::CommandArgs(invocation.args, invocation.command).boolean(key);
}

// An optional unsigned 32-bit integer: absent and null give none.
std::expected<std::optional<std::uint32_t>, std::string> optional_u32(
    const Invocation& invocation, std::string_view key) {
  const auto found = invocation.args.find(std::string(key));
  if (found == invocation.args.end() || found->is_null()) return std::nullopt;
  auto value = shell::CommandArgs(invocation.args, invocation.command).uint32(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return *value;
}

}  // namespace

Reply run_open_trash(Invocation& invocation) {
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  // The desktop's file manager shows the trash under its own address; the handler may have to
  // be started first, so off the worker threads.
  auto opened = start_blocking(invocation.webview.app().runtime(), [services] {
                  return services->opener->open_with_system_handler("trash:///");
                }).wait();
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::unexpected(opened->error());
  return std::string("null");
}

Reply run_move_items_to_trash(Invocation& invocation) {
  DIVER_TRY(database, index_state(invocation));
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(paths, args.texts("paths"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(distinct, distinct_trash_paths(*paths));

  std::vector<std::string> candidates;
  std::vector<OperationFailure> refused;
  for (auto& path : *distinct) {
    if (auto checked = validate_existing_item(path); checked) {
      candidates.push_back(std::move(path));
    } else {
      refused.push_back({std::move(path), std::move(checked.error())});
    }
  }
  auto services = files_services(invocation.webview.app());
  auto done = start_blocking(invocation.webview.app().runtime(),
                             [services, candidates = std::move(candidates)] {
                               return move_items_to_trash_blocking(*services->trash, candidates);
                             }).wait();
  if (!done) return std::unexpected(done.error());
  TrashResult result = std::move(*done);
  for (auto& failure : refused) result.failures.push_back(std::move(failure));

  if (!result.moved.empty()) {
    if (auto removed = remove_trashed_from_index(*(*database)->pool, result.moved); !removed)
      log::warn(kCleanupTarget, "could not remove trashed files from the index: {}",
                removed.error());
    watcher::emit_file_change(invocation.webview.app());
  }
  return to_json(result).dump();
}

Reply run_get_volume_space(Invocation& invocation) {
  DIVER_TRY(allowed, guard(invocation));
  auto volume = start_blocking(invocation.webview.app().runtime(), [] {
                  return find_volume_for_path(profile_folder());
                }).wait();
  if (!volume) return std::unexpected(volume.error());
  return volume_value(*volume).dump();
}

Reply run_get_cleanup_overview(Invocation& invocation) {
  DIVER_TRY(database, index_state(invocation));
  DIVER_TRY(allowed, guard(invocation));
  const auto home = profile_folder();
  const auto downloads = downloads_folder();
  auto volume = start_blocking(invocation.webview.app().runtime(), [home] {
                  return find_volume_for_path(home);
                }).wait();
  if (!volume) return std::unexpected(volume.error());
  DIVER_TRY(overview, read_cleanup_overview(*(*database)->pool, {downloads, unix_now()}));
  overview->volume = std::move(*volume);
  if (downloads) overview->downloads = to_display_text(*downloads);
  if (home) overview->home = to_display_text(home->native());
  return to_json(*overview).dump();
}

Reply run_get_new_files(Invocation& invocation) {
  DIVER_TRY(database, index_state(invocation));
  DIVER_TRY(since, read_i64_arg(invocation, "since"));
  DIVER_TRY(limit, optional_u32(invocation, "limit"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(result,
            read_new_files(*(*database)->pool, *since, effective_new_files_limit(*limit)));
  return to_json(*result).dump();
}

Reply run_find_duplicates(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(root, args.text("root"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(canonical, check_analysis_root(*root));
  auto result = start_blocking(invocation.webview.app().runtime(), [folder = *canonical] {
                  return find_duplicates_blocking(folder);
                }).wait();
  if (!result) return std::unexpected(result.error());
  return to_json(*result).dump();
}

Reply run_analyze_storage(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(root, args.text("root"));
  DIVER_TRY(same_volume, optional_flag(invocation, "sameFileSystem"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(canonical, check_analysis_root(*root));
  const auto boundary = *same_volume ? VolumeBoundary::Stay : VolumeBoundary::Cross;
  auto result = start_blocking(invocation.webview.app().runtime(), [folder = *canonical, boundary] {
                  return analyze_storage_blocking(folder, boundary);
                }).wait();
  if (!result) return std::unexpected(result.error());
  return to_json(*result).dump();
}

}  // namespace diver::files::insights
