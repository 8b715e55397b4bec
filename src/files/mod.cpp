#include "files/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <array>
#include <filesystem>

#include "shell/blocking.h"
#include "files/commands/db_stats.h"
#include "files/commands/file_bytes.h"
#include "files/commands/folder_listing.h"
#include "files/commands/index_lookup_pool.h"
#include "files/commands/index_command.h"
#include "files/commands/older_search.h"
#include "files/common/open_by_path.h"
#include "files/commands/open_file.h"
#include "files/commands/projects.h"
#include "files/commands/scans.h"
#include "files/common/services.h"
#include "files/commands/show_in_folder.h"
#include "files/commands/single_item.h"
#include "files/commands/system_info.h"
#include "files/commands/tags.h"
#include "files/common/text.h"
#include "files/db/file_database.h"
#include "files/index/index_commands.h"
#include "files/index/open_file_index.h"
#include "files/insights/commands.h"
#include "files/operation_state.h"
#include "files/operations/commands.h"
#include "files/operations/zip_commands.h"
#include "files/path_suggestions/path_commands.h"
#include "files/previews/commands.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "shell/try.h"

namespace diver::files {
namespace {

using shell::Invocation;
using shell::Reply;

// Every name of the plugin, grouped by length as the page's table has them.
constexpr std::array<std::string_view, 61> kCommandNames = {
    "add_tag",
    "open_file",
    "move_file",
    "copy_file",
    "remove_tag",
    "update_tag",
    "delete_tag",
    "open_trash",
    "copy_items",
    "move_items",
    "rename_item",
    "delete_item",
    "search_files",
    "get_all_tags",
    "get_db_stats",
    "get_all_files",
    "get_new_files",
    "create_folder",
    "scan_directory",
    "delete_project",
    "create_project",
    "show_in_folder",
    "read_directory",
    "get_file_icons",
    "add_tag_to_path",
    "get_system_info",
    "analyze_storage",
    "find_duplicates",
    "get_pdf_preview",
    "read_file_bytes",
    "get_all_projects",
    "start_smart_scan",
    "get_volume_space",
    "get_text_preview",
    "write_file_bytes",
    "get_project_files",
    "open_file_by_path",
    "get_media_preview",
    "batch_rename_items",
    "create_zip_archive",
    "get_drag_icon_path",
    "get_indexer_status",
    "move_items_to_trash",
    "extract_zip_archive",
    "save_generated_file",
    "find_file_conflicts",
    "get_image_thumbnail",
    "open_native_preview",
    "update_file_position",
    "get_unassigned_files",
    "get_cleanup_overview",
    "search_files_indexed",
    "rebuild_search_index",
    "cancel_file_operation",
    "assign_project_to_path",
    "assign_file_to_project",
    "resolve_directory_path",
    "file_operation_progress",
    "suggest_directory_paths",
    "remove_file_from_project",
    "preferred_drop_operation",
};

Reply json_null() { return std::string("null"); }

Reply from(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json_null();
}

std::expected<void, std::string> guard(const Invocation& invocation) {
  return ensure_window_allowed(invocation.webview, kFilesWindows);
}

// Runs a command's file-system body (its checks look at the disk too) on the blocking pool and
// waits for it as a managed wait: a hung mount holds a blocking thread, never a worker.
template <class F>
Reply on_blocking_pool(const Invocation& invocation, F body) {
  auto done = start_blocking(invocation.webview.app().runtime(), std::move(body)).wait();
  if (!done) return std::unexpected(std::move(done.error()));
  return from(std::move(*done));
}

Reply run_read_directory(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  // A folder listing never depends on the index: while it is not open (or could not be
  // opened), the items come without their index data.
  auto database = invocation.webview.app().try_state<FileDatabase>();
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  std::shared_ptr<db::ConnectionPool> pool = database ? database->pool : nullptr;
  PoolIndexLookup lookup(pool);
  return read_directory(invocation.webview.app().runtime(), *path, pool ? &lookup : nullptr,
                        services->listing);
}

Reply run_move_file(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(source, args.text("source"));
  DIVER_TRY(destination, args.text("destination"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  // The checks look at the disk too: they run with the move on the blocking pool.
  auto moved =
      start_blocking(invocation.webview.app().runtime(),
                     [services, source = *source,
                      destination = *destination]() -> std::expected<void, std::string> {
                       auto plan = prepare_move(*services->fs, source, destination);
                       if (!plan) return std::unexpected(std::move(plan.error()));
                       return move_file_blocking(*services->fs, *services->operations, *plan);
                     })
          .wait();
  if (!moved) return std::unexpected(moved.error());
  return from(std::move(*moved));
}

Reply run_delete_item(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  DIVER_TRY(item, prepare_delete(*path));
  auto trashed = start_blocking(invocation.webview.app().runtime(), [services, item = *item] {
                   return trash_item_blocking(*services->trash, item);
                 }).wait();
  if (!trashed) return std::unexpected(trashed.error());
  return from(std::move(*trashed));
}

Reply run_rename_item(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(new_name, args.text("newName"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  return on_blocking_pool(invocation, [services, path = *path, new_name = *new_name] {
    return rename_item(*services->fs, path, new_name);
  });
}

Reply run_create_folder(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  return on_blocking_pool(invocation,
                          [services, path = *path] { return create_folder(*services->fs, path); });
}

Reply run_read_file_bytes(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  DIVER_TRY(checked, prepare_read(*path));
  auto read = start_blocking(invocation.webview.app().runtime(), [services, file = *checked] {
                return read_file_blocking(*services->fs, file);
              }).wait();
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(read->error());
  return encode_bytes_json(**read);
}

Reply run_write_file_bytes(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(bytes, args.bytes("bytes"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  return on_blocking_pool(invocation, [services, path = *path, bytes = std::move(*bytes)] {
    return write_file_bytes(*services->fs, path, bytes);
  });
}

Reply run_open_file_by_path(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  return from(open_file_by_path(*services->opener, *path));
}

// The index's pool, or the shell's managed-state error for it.
std::expected<std::shared_ptr<FileDatabase>, std::string> index_state(
    const Invocation& invocation) {
  if (auto database = invocation.webview.app().try_state<FileDatabase>()) return database;
  return std::unexpected(fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      invocation.command));
}

Reply run_resolve_directory_path(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(current, args.text("currentPath"));
  DIVER_TRY(allowed, guard(invocation));
  return resolve_directory_path(invocation.webview.app().runtime(), *path, *current);
}

Reply run_suggest_directory_paths(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(query, args.text("query"));
  DIVER_TRY(current, args.text("currentPath"));
  DIVER_TRY(limit, shell::CommandArgs(invocation.args, invocation.command).optional_count("limit"));
  DIVER_TRY(database, index_state(invocation));
  DIVER_TRY(allowed, guard(invocation));
  return suggest_directory_paths(invocation.webview.app().runtime(), *(*database)->pool, *query,
                                 *current, suggestion_limit(*limit));
}

Reply run_get_system_info(Invocation& invocation) {
  DIVER_TRY(allowed, guard(invocation));
  return system_info_json(get_system_info());
}

Reply run_show_in_folder(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  // The file manager may first have to be started by the bus: off the worker threads.
  auto shown = start_blocking(invocation.webview.app().runtime(), [services, path = *path] {
                 return show_in_folder(services->file_manager.get(), *services->opener, path);
               }).wait();
  if (!shown) return std::unexpected(shown.error());
  return from(std::move(*shown));
}

Reply run_open_file(Invocation& invocation) {
  DIVER_TRY(id, read_i64_arg(invocation, "id"));
  DIVER_TRY(database, index_state(invocation));
  DIVER_TRY(allowed, guard(invocation));
  auto services = files_services(invocation.webview.app());
  return from(open_file(*services->opener, *(*database)->pool, *id));
}

using Body = Reply (*)(Invocation&);
struct Route {
  std::string_view name;
  Body body;
};

constexpr std::array<Route, 19> kRoutes = {{
    {"read_directory", run_read_directory},
    {"move_file", run_move_file},
    {"delete_item", run_delete_item},
    {"rename_item", run_rename_item},
    {"create_folder", run_create_folder},
    {"read_file_bytes", run_read_file_bytes},
    {"write_file_bytes", run_write_file_bytes},
    {"open_file_by_path", run_open_file_by_path},
    {"resolve_directory_path", run_resolve_directory_path},
    {"suggest_directory_paths", run_suggest_directory_paths},
    {"get_system_info", run_get_system_info},
    {"show_in_folder", run_show_in_folder},
    {"open_file", run_open_file},
    // Previews
    {"get_file_icons", previews::run_get_file_icons},
    {"get_image_thumbnail", previews::run_get_image_thumbnail},
    {"get_pdf_preview", previews::run_get_pdf_preview},
    {"get_media_preview", previews::run_get_media_preview},
    {"get_text_preview", previews::run_get_text_preview},
    {"open_native_preview", previews::run_open_native_preview},
}};

// Commands on the index's tables: tags, projects, the older search, statistics, scans.
constexpr std::array<Route, 20> kIndexTableRoutes = {{
    {"search_files", search_files_command},
    {"get_all_files", get_all_files_command},
    {"start_smart_scan", start_smart_scan_command},
    {"scan_directory", scan_directory_command},
    {"add_tag", add_tag_command},
    {"add_tag_to_path", add_tag_to_path_command},
    {"remove_tag", remove_tag_command},
    {"update_tag", update_tag_command},
    {"delete_tag", delete_tag_command},
    {"get_all_tags", get_all_tags_command},
    {"create_project", create_project_command},
    {"delete_project", delete_project_command},
    {"get_all_projects", get_all_projects_command},
    {"get_project_files", get_project_files_command},
    {"get_unassigned_files", get_unassigned_files_command},
    {"assign_file_to_project", assign_file_to_project_command},
    {"assign_project_to_path", assign_project_to_path_command},
    {"remove_file_from_project", remove_file_from_project_command},
    {"update_file_position", update_file_position_command},
    {"get_db_stats", get_db_stats_command},
}};

// Commands of the file index: they read their arguments, spawn their task and answer themselves.
struct IndexRoute {
  std::string_view name;
  void (*start)(Invocation&);
};
constexpr std::array<IndexRoute, 3> kIndexRoutes = {{
    {"search_files_indexed", index::search_files_indexed_command},
    {"rebuild_search_index", index::rebuild_search_index_command},
    {"get_indexer_status", index::get_indexer_status_command},
}};

const IndexRoute* find_index_route(std::string_view name) {
  auto found = std::find_if(kIndexRoutes.begin(), kIndexRoutes.end(),
                            [&](const IndexRoute& route) { return route.name == name; });
  return found == kIndexRoutes.end() ? nullptr : &*found;
}

constexpr std::array<std::string_view, 3> kInline = {
    "cancel_file_operation", "file_operation_progress", "get_drag_icon_path"};

// The bulk file operations.
constexpr std::array<Route, 9> kOperationRoutes = {{
    {"preferred_drop_operation", run_preferred_drop_operation},
    {"find_file_conflicts", run_find_file_conflicts},
    {"move_items", run_move_items},
    {"copy_items", run_copy_items},
    {"copy_file", run_copy_file},
    {"save_generated_file", run_save_generated_file},
    {"batch_rename_items", run_batch_rename_items},
    {"extract_zip_archive", run_extract_zip_archive},
    {"create_zip_archive", run_create_zip_archive},
}};

// The recycle bin, volume space, clean-up, new files, duplicates and storage analysis.
constexpr std::array<Route, 7> kInsightRoutes = {{
    {"open_trash", insights::run_open_trash},
    {"move_items_to_trash", insights::run_move_items_to_trash},
    {"get_volume_space", insights::run_get_volume_space},
    {"get_cleanup_overview", insights::run_get_cleanup_overview},
    {"get_new_files", insights::run_get_new_files},
    {"find_duplicates", insights::run_find_duplicates},
    {"analyze_storage", insights::run_analyze_storage},
}};

// The commands outside the index tables that read or write the index.
constexpr std::array<std::string_view, 5> kOtherIndexUsers = {
    "open_file", "get_new_files", "move_items_to_trash", "get_cleanup_overview",
    "suggest_directory_paths"};

// Whether the command waits for an opening of the index that is still running: it would find
// no index yet, while listings and the other commands answer without one.
bool waits_for_index(std::string_view name) {
  return std::find(kOtherIndexUsers.begin(), kOtherIndexUsers.end(), name) !=
             kOtherIndexUsers.end() ||
         std::any_of(kIndexTableRoutes.begin(), kIndexTableRoutes.end(),
                     [&](const Route& route) { return route.name == name; });
}

const Route* find_route(std::string_view name) {
  for (std::span<const Route> table : {std::span<const Route>(kRoutes),
                                       std::span<const Route>(kIndexTableRoutes),
                                       std::span<const Route>(kOperationRoutes),
                                       std::span<const Route>(kInsightRoutes)}) {
    for (const Route& route : table) {
      if (route.name == name) return &route;
    }
  }
  return nullptr;
}

void answer(const shell::Responder& responder, Reply reply) {
  if (reply) {
    responder.resolve_json_text(std::move(*reply));
  } else {
    responder.reject(std::move(reply.error()));
  }
}

// The application's resource folder: beside the program's own executable.
std::expected<std::filesystem::path, std::string> resource_dir() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected(fmt::format("failed to get the executable path: {}", error.message()));
  return executable.parent_path();
}

void answer_inline(Invocation& invocation) {
  if (auto allowed = guard(invocation); !allowed) {
    invocation.responder.reject(allowed.error());
    return;
  }
  auto services = files_services(invocation.webview.app());
  if (invocation.command == "cancel_file_operation") {
    cancel_file_operation(*services->operations);
    invocation.responder.resolve_json_text("null");
  } else if (invocation.command == "file_operation_progress") {
    invocation.responder.resolve(file_operation_progress(*services->operations));
  } else {
    auto dir = resource_dir();
    if (!dir) {
      invocation.responder.reject(dir.error());
      return;
    }
    invocation.responder.resolve(
        nlohmann::json(to_display_text((*dir / "icons/128x128.png").native())));
  }
}

}  // namespace

bool is_files_command_name(std::string_view name) {
  if (name.size() < 7 || name.size() > 24) return false;
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

bool files_command_available(std::string_view name) {
  return std::find(kInline.begin(), kInline.end(), name) != kInline.end() ||
         find_route(name) != nullptr || find_index_route(name) != nullptr;
}

bool dispatch_files_command(diver::shell::Invocation& invocation) {
  const std::string_view name = invocation.command;
  // Lengths outside 7 to 24 bytes are no command of this plugin; no comparison is made.
  if (name.size() < 7 || name.size() > 24) return false;
  if (std::find(kInline.begin(), kInline.end(), name) != kInline.end()) {
    answer_inline(invocation);
    return true;
  }
  if (const IndexRoute* index_route = find_index_route(name)) {
    auto app = invocation.webview.app();
    if (!index::file_index_opening(app)) {
      if (auto failed = index::await_file_index_opening(app)) {
        invocation.responder.reject(*failed);
        return true;
      }
      index_route->start(invocation);
      return true;
    }
    // This runs on the thread that carries the call: the wait belongs on a worker.
    shell::Responder responder = invocation.responder;
    std::string command = invocation.command;
    auto task = std::make_shared<Invocation>(std::move(invocation));
    const bool spawned = app.runtime().spawn(
        [task = std::move(task), start = index_route->start] {
          if (auto failed = index::await_file_index_opening(task->webview.app())) {
            task->responder.reject(*failed);
            return;
          }
          start(*task);
        },
        command);
    if (!spawned) responder.reject(fmt::format("{}: the app is shutting down", command));
    return true;
  }
  const Route* route = find_route(name);
  if (route == nullptr) return false;
  const bool waits = waits_for_index(name);  // `name` goes with the invocation below
  auto app = invocation.webview.app();
  shell::Responder responder = invocation.responder;
  std::string command = invocation.command;
  auto task = std::make_shared<Invocation>(std::move(invocation));
  // The task owns the call alone: one that fails releases it as it unwinds, and its responder
  // answers with the failure's text.
  const bool spawned = app.runtime().spawn(
      [task = std::move(task), body = route->body, waits] {
        if (waits) {
          if (auto failed = index::await_file_index_opening(task->webview.app())) {
            task->responder.reject(*failed);
            return;
          }
        }
        answer(task->responder, body(*task));
      },
      command);
  if (!spawned) responder.reject(fmt::format("{}: the app is shutting down", command));
  return true;
}

}  // namespace diver::files
