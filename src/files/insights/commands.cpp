/*
 * Answers each insight call with JSON text or an error text. A command first reads its arguments,
 * and the index pool if it works on one, then asks for admission, and only after that opens, moves
 * or looks up anything. Slow file-system work goes through call.blocking, so its result comes
 * wrapped: the outer error belongs to the hand-over, the value inside to the work. The commands
 * share no state of their own; what they need is copied or moved into the blocking lambdas.
 */
#include "files/insights/commands.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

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
#include "platform/paths.h"
#include "platform/user_dirs.h"
#include "shell/blocking.h"
#include "shell/try.h"

namespace diver::files::insights {
namespace {

using shell::Reply;

using log::kCleanupTarget;

std::optional<std::filesystem::path> profile_folder() { return platform::home_dir(); }

std::optional<std::string> downloads_folder() {
  return platform::read_user_dirs()[platform::UserDir::Downloads];
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which is held at 0: -5 becomes 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// An optional boolean: absent and null both false.
std::expected<bool, std::string> optional_flag(const FilesCall& call, std::string_view key) {
  // Looks in the raw arguments first, because the typed reader is meant for a value that is there.
  // On JSON that is no object, find gives end(), so the flag reads as false.
  const nlohmann::json& args = call.invocation().args;
  const auto found = args.find(std::string(key));
  if (found == args.end() || found->is_null()) return false;
  return call.args.boolean(key);
}

// An optional unsigned 32-bit integer: absent and null give none.
std::expected<std::optional<std::uint32_t>, std::string> optional_u32(const FilesCall& call,
                                                                      std::string_view key) {
  const nlohmann::json& args = call.invocation().args;
  const auto found = args.find(std::string(key));
  if (found == args.end() || found->is_null()) return std::nullopt;
  auto value = call.args.uint32(key);
  if (!value) return std::unexpected(std::move(value.error()));
  // Two layers: an unreadable value is an error, a missing one is an empty optional. A 0 the
  // reader accepts stays a present 0, distinct from none.
  return *value;
}

}  // namespace

Reply run_open_trash(FilesCall& call) {
  DIVER_TRY(allowed, call.admit());
  auto services = call.services();
  // The desktop's file manager shows the trash under its own address; the handler may have to
  // be started first, so off the worker threads.
  auto opened =
      call.blocking([services] { return services->opener->open_with_system_handler("trash:///"); });
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::unexpected(opened->error());
  // The reply is JSON text, so this is the value null: success with nothing to tell.
  return std::string("null");
}

Reply run_move_items_to_trash(FilesCall& call) {
  DIVER_TRY(pool, call.index());
  DIVER_TRY(paths, call.args.texts("paths"));
  DIVER_TRY(allowed, call.admit());
  // Too many distinct paths refuse the whole request here, before the first file is moved.
  DIVER_TRY(distinct, distinct_trash_paths(*paths));

  // One bad path does not stop the selection: it is set aside with its reason, and the others go
  // on.
  std::vector<std::string> candidates;
  std::vector<OperationFailure> refused;
  for (auto& path : *distinct) {
    if (auto checked = validate_existing_item(path); checked) {
      candidates.push_back(std::move(path));
    } else {
      refused.push_back({std::move(path), std::move(checked.error())});
    }
  }
  auto services = call.services();
  auto done = call.blocking([services, candidates = std::move(candidates)] {
    return move_items_to_trash_blocking(*services->trash, candidates);
  });
  if (!done) return std::unexpected(done.error());
  TrashResult result = std::move(*done);
  // Refusals from the first check follow the failures of the move, so the list is not in the order
  // sent: with a refused here and b found gone later, it reads b, a.
  for (auto& failure : refused) result.failures.push_back(std::move(failure));

  if (!result.moved.empty()) {
    // The files are in the trash by now, so a failed index removal is only logged and the reply
    // still lists them as moved.
    if (auto removed = remove_trashed_from_index(**pool, result.moved); !removed)
      log::warn(kCleanupTarget, "could not remove trashed files from the index: {}",
                removed.error());
    // Sent even when the index removal failed, since the files have left their folders either way.
    watcher::emit_file_change(call.app());
  }
  return to_json(result).dump();
}

Reply run_get_volume_space(FilesCall& call) {
  DIVER_TRY(allowed, call.admit());
  auto volume = call.blocking([] { return find_volume_for_path(profile_folder()); });
  if (!volume) return std::unexpected(volume.error());
  // Finding no volume is no error: the empty optional becomes null in the reply.
  return volume_value(*volume).dump();
}

Reply run_get_cleanup_overview(FilesCall& call) {
  DIVER_TRY(pool, call.index());
  DIVER_TRY(allowed, call.admit());
  const auto home = profile_folder();
  const auto downloads = downloads_folder();
  auto volume = call.blocking([home] { return find_volume_for_path(home); });
  if (!volume) return std::unexpected(volume.error());
  // The query takes the downloads path in its native form; the display text set below is for the
  // reply only and may not match stored paths.
  DIVER_TRY(overview, read_cleanup_overview(**pool, {downloads, unix_now()}));
  overview->volume = std::move(*volume);
  if (downloads) overview->downloads = to_display_text(*downloads);
  if (home) overview->home = to_display_text(home->native());
  return to_json(*overview).dump();
}

Reply run_get_new_files(FilesCall& call) {
  DIVER_TRY(pool, call.index());
  DIVER_TRY(since, call.args.int64("since"));
  DIVER_TRY(limit, optional_u32(call, "limit"));
  DIVER_TRY(allowed, call.admit());
  // An absent limit is passed on as none, so the default is chosen in effective_new_files_limit
  // and not here.
  DIVER_TRY(result, read_new_files(**pool, *since, effective_new_files_limit(*limit)));
  return to_json(*result).dump();
}

Reply run_find_duplicates(FilesCall& call) {
  DIVER_TRY(root, call.args.text("root"));
  DIVER_TRY(allowed, call.admit());
  // Comes after admission, so a refused call never gets as far as looking at the folder. The
  // search then runs on the path this check returns, not on the text sent.
  DIVER_TRY(canonical, check_analysis_root(*root));
  auto result = call.blocking([folder = *canonical] { return find_duplicates_blocking(folder); });
  if (!result) return std::unexpected(result.error());
  return to_json(*result).dump();
}

Reply run_analyze_storage(FilesCall& call) {
  DIVER_TRY(root, call.args.text("root"));
  DIVER_TRY(same_volume, optional_flag(call, "sameFileSystem"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(canonical, check_analysis_root(*root));
  // Without the flag the walk also enters volumes mounted below the root; only an explicit true
  // keeps it on the root's volume.
  const auto boundary = *same_volume ? VolumeBoundary::Stay : VolumeBoundary::Cross;
  auto result = call.blocking(
      [folder = *canonical, boundary] { return analyze_storage_blocking(folder, boundary); });
  if (!result) return std::unexpected(result.error());
  return to_json(*result).dump();
}

}  // namespace diver::files::insights
