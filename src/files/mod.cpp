/*
 * Maps the names of the files commands to their handlers and runs them. A call enters at
 * dispatch_files_command, which looks its name up in one constant table; the row found there
 * decides whether the handler runs at once or in a spawned call, and whether a spawned call first
 * waits for the index to open. The handler works through a FilesCall built from the invocation and
 * its row, and its reply goes out through the invocation's responder. The few handlers defined
 * here need no index; the others come from the included command headers.
 */
#include "files/mod.h"

#include <fmt/format.h>

#include <filesystem>
#include <span>

#include "files/commands/db_stats.h"
#include "files/commands/files_call.h"
#include "files/commands/item_commands.h"
#include "files/commands/older_search.h"
#include "files/commands/projects.h"
#include "files/commands/scans.h"
#include "files/commands/tags.h"
#include "files/common/services.h"
#include "files/common/text.h"
#include "files/index/index_commands.h"
#include "files/index/open_file_index.h"
#include "files/insights/commands.h"
#include "files/operation_state.h"
#include "files/operations/commands.h"
#include "files/operations/zip_commands.h"
#include "files/previews/commands.h"
#include "main_thread/window_guard.h"
#include "shell/command_table.h"
#include "shell/try.h"

namespace diver::files {
namespace {

using shell::Invocation;
using shell::Reply;

// The application's resource folder: beside the program's own executable.
std::expected<std::filesystem::path, std::string> resource_dir() {
  std::error_code error;
  // The link names the real executable, so a start through a symbolic link in another folder still
  // yields the folder of the program itself. The error_code overload reports a failure in `error`
  // instead of throwing.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected(fmt::format("failed to get the executable path: {}", error.message()));
  return executable.parent_path();
}

// Works on the same `operations` object that file_operation_progress_command reads. Its row is
// Inline, so it is answered within the dispatch, while a copy or move from a spawned call may
// still be under way. admit() comes before the state is touched; keep that order in new handlers.
Reply cancel_file_operation_command(FilesCall& call) {
  DIVER_TRY(allowed, call.admit());
  cancel_file_operation(*call.services()->operations);
  // A reply is JSON text, so a command without a result answers with the literal null, not with an
  // empty string.
  return std::string("null");
}

Reply file_operation_progress_command(FilesCall& call) {
  DIVER_TRY(allowed, call.admit());
  return file_operation_progress(*call.services()->operations).dump();
}

// Only puts the path together; whether the icon exists is not looked up here.
Reply get_drag_icon_path_command(FilesCall& call) {
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(dir, resource_dir());
  // Going through a JSON string adds the quotes and escapes, which a path with a quote or
  // backslash in it needs to stay valid JSON.
  return nlohmann::json(to_display_text((*dir / "icons/128x128.png").native())).dump();
}

// Works on the index: waits for an opening of the index that is still running (it would find
// no index yet, while listings and the other commands answer without one), and its `admit()`
// takes the index before the window guard.
constexpr bool kIndex = true;
// Inline rows run inside dispatch_files_command before it returns, so their handlers hold up the
// caller and should stay short. That path also skips the wait for the index: a row marked both
// kIndex and kInline would run without waiting. This is why the inline rows spell out `false`
// before kInline.
constexpr shell::CommandRun kInline = shell::CommandRun::Inline;

// Every command of the plugin, grouped by length as the page's table has them.
constexpr FilesCommand kCommands[] = {
    {"add_tag", main_thread::kFilesWindows, add_tag_command, kIndex},
    {"open_file", main_thread::kFilesWindows, run_open_file, kIndex},
    {"move_file", main_thread::kFilesWindows, run_move_file},
    {"copy_file", main_thread::kFilesWindows, run_copy_file},
    {"remove_tag", main_thread::kFilesWindows, remove_tag_command, kIndex},
    {"update_tag", main_thread::kFilesWindows, update_tag_command, kIndex},
    {"delete_tag", main_thread::kFilesWindows, delete_tag_command, kIndex},
    {"open_trash", main_thread::kFilesWindows, insights::run_open_trash},
    {"copy_items", main_thread::kFilesWindows, run_copy_items},
    {"move_items", main_thread::kFilesWindows, run_move_items},
    {"rename_item", main_thread::kFilesWindows, run_rename_item},
    {"delete_item", main_thread::kFilesWindows, run_delete_item},
    {"search_files", main_thread::kFilesWindows, search_files_command, kIndex},
    {"get_all_tags", main_thread::kFilesWindows, get_all_tags_command, kIndex},
    {"get_db_stats", main_thread::kFilesWindows, get_db_stats_command, kIndex},
    {"get_all_files", main_thread::kFilesWindows, get_all_files_command, kIndex},
    {"get_new_files", main_thread::kFilesWindows, insights::run_get_new_files, kIndex},
    {"create_folder", main_thread::kFilesWindows, run_create_folder},
    {"scan_directory", main_thread::kFilesWindows, scan_directory_command, kIndex},
    {"delete_project", main_thread::kFilesWindows, delete_project_command, kIndex},
    {"create_project", main_thread::kFilesWindows, create_project_command, kIndex},
    {"show_in_folder", main_thread::kFilesWindows, run_show_in_folder},
    {"read_directory", main_thread::kFilesWindows, run_read_directory},
    {"get_file_icons", main_thread::kFilesWindows, previews::run_get_file_icons},
    {"add_tag_to_path", main_thread::kFilesWindows, add_tag_to_path_command, kIndex},
    {"get_system_info", main_thread::kFilesWindows, run_get_system_info},
    {"analyze_storage", main_thread::kFilesWindows, insights::run_analyze_storage},
    {"find_duplicates", main_thread::kFilesWindows, insights::run_find_duplicates},
    {"get_pdf_preview", main_thread::kFilesWindows, previews::run_get_pdf_preview},
    {"read_file_bytes", main_thread::kFilesWindows, run_read_file_bytes},
    {"get_all_projects", main_thread::kFilesWindows, get_all_projects_command, kIndex},
    {"start_smart_scan", main_thread::kFilesWindows, start_smart_scan_command, kIndex},
    {"get_volume_space", main_thread::kFilesWindows, insights::run_get_volume_space},
    {"get_text_preview", main_thread::kFilesWindows, previews::run_get_text_preview},
    {"write_file_bytes", main_thread::kFilesWindows, run_write_file_bytes},
    {"get_project_files", main_thread::kFilesWindows, get_project_files_command, kIndex},
    {"open_file_by_path", main_thread::kFilesWindows, run_open_file_by_path},
    {"get_media_preview", main_thread::kFilesWindows, previews::run_get_media_preview},
    {"batch_rename_items", main_thread::kFilesWindows, run_batch_rename_items},
    {"create_zip_archive", main_thread::kFilesWindows, run_create_zip_archive},
    {"get_drag_icon_path", main_thread::kFilesWindows, get_drag_icon_path_command, false, kInline},
    {"get_indexer_status", main_thread::kFilesWindows, index::get_indexer_status_command, kIndex},
    {"move_items_to_trash", main_thread::kFilesWindows, insights::run_move_items_to_trash, kIndex},
    {"extract_zip_archive", main_thread::kFilesWindows, run_extract_zip_archive},
    {"save_generated_file", main_thread::kFilesWindows, run_save_generated_file},
    {"find_file_conflicts", main_thread::kFilesWindows, run_find_file_conflicts},
    {"get_image_thumbnail", main_thread::kFilesWindows, previews::run_get_image_thumbnail},
    {"open_native_preview", main_thread::kFilesWindows, previews::run_open_native_preview},
    {"update_file_position", main_thread::kFilesWindows, update_file_position_command, kIndex},
    {"get_unassigned_files", main_thread::kFilesWindows, get_unassigned_files_command, kIndex},
    {"get_cleanup_overview", main_thread::kFilesWindows, insights::run_get_cleanup_overview,
     kIndex},
    {"search_files_indexed", main_thread::kFilesWindows, index::search_files_indexed_command,
     kIndex},
    {"rebuild_search_index", main_thread::kFilesWindows, index::rebuild_search_index_command,
     kIndex},
    {"cancel_file_operation", main_thread::kFilesWindows, cancel_file_operation_command, false,
     kInline},
    {"assign_project_to_path", main_thread::kFilesWindows, assign_project_to_path_command, kIndex},
    {"assign_file_to_project", main_thread::kFilesWindows, assign_file_to_project_command, kIndex},
    {"resolve_directory_path", main_thread::kFilesWindows, run_resolve_directory_path},
    {"file_operation_progress", main_thread::kFilesWindows, file_operation_progress_command, false,
     kInline},
    {"suggest_directory_paths", main_thread::kFilesWindows, run_suggest_directory_paths, kIndex},
    {"remove_file_from_project", main_thread::kFilesWindows, remove_file_from_project_command,
     kIndex},
    {"preferred_drop_operation", main_thread::kFilesWindows, run_preferred_drop_operation},
};

// Null for an unknown name. A row found lies in the constant table and stays valid for the whole
// run, so callers may keep the pointer. The length limits follow the table, from "add_tag" (7) to
// "remove_file_from_project" (24); a shorter or longer new name needs them widened, or it is never
// found.
const FilesCommand* find_files_command(std::string_view name) {
  // Lengths outside 7 to 24 bytes are no command of this plugin; no comparison is made.
  if (name.size() < 7 || name.size() > 24) return nullptr;
  return shell::find_command(std::span<const FilesCommand>(kCommands), name);
}

// The body of a spawned call. The responder is used once on either path: rejected when the index
// did not open, otherwise answered with the handler's reply.
void run_command(Invocation& invocation, const FilesCommand& row) {
  if (row.needs_state) {
    // A value here is the error of the opening, and the handler is then not run. The wait sits in
    // the spawned call, so dispatch_files_command itself does not wait for the index.
    if (auto failed = index::await_file_index_opening(invocation.webview.app())) {
      invocation.responder.reject(*failed);
      return;
    }
  }
  FilesCall call(invocation, row);
  shell::answer(invocation.responder, row.body(call));
}

}  // namespace

// Asks only whether the name is in the table. A row with a null body would count here, while
// files_command_available would say no and the dispatch would not take it.
bool is_files_command_name(std::string_view name) { return find_files_command(name) != nullptr; }

bool files_command_available(std::string_view name) {
  const FilesCommand* row = find_files_command(name);
  return row != nullptr && row->body != nullptr;
}

// True means that the call was taken, not that it succeeded: errors of the handler reach the page
// through the responder. On false nothing has been answered, so the caller still has to deal with
// the invocation.
bool dispatch_files_command(diver::shell::Invocation& invocation) {
  const FilesCommand* row = find_files_command(invocation.command);
  // Tested before either way of running, since both call row->body without a further check.
  if (row == nullptr || row->body == nullptr) return false;
  if (row->run == shell::CommandRun::Inline) {
    FilesCall call(invocation, *row);
    shell::answer(invocation.responder, row->body(call));
    return true;
  }
  // The lambda keeps the row pointer by value, which outlives this function because the table is
  // static. It works on the invocation handed to it as `call` and must not capture the
  // `invocation` reference, which may be gone by the time it runs.
  shell::spawn_call(invocation, [row](Invocation& call) { run_command(call, *row); });
  return true;
}

}  // namespace diver::files
