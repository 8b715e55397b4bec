#include "context/permissions.h"

#include <array>
#include <optional>
#include <string>

#include "shell/panic.h"

namespace diver::context {
namespace {

constexpr std::array<std::string_view, 1> kBridgeCommands = {"modules"};

constexpr std::array<std::string_view, 23> kDesktopCommands = {
    "info",
    "ball_ready",
    "ball_drag_start",
    "ball_drag_move",
    "ball_drag_end",
    "ball_toggle_menu",
    "ball_menu_hidden",
    "ball_action",
    "ball_open_main",
    "ball_context_menu",
    "open_files",
    "portal_connect",
    "set_unread_badge",
    "window_mode",
    "ball_settings",
    "set_ball_enabled",
    "ball_config",
    "set_ball_config",
    "set_ball_allowed",
    "set_notification_badge",
    "minimize_to_ball",
    "notify_message",
    "media_capabilities",
};

constexpr std::array<std::string_view, 61> kFilesCommands = {
    "scan_directory",
    "get_all_files",
    "search_files",
    "add_tag",
    "get_all_projects",
    "delete_project",
    "get_all_tags",
    "get_db_stats",
    "remove_tag",
    "update_tag",
    "delete_tag",
    "add_tag_to_path",
    "assign_project_to_path",
    "update_file_position",
    "create_project",
    "assign_file_to_project",
    "get_unassigned_files",
    "get_project_files",
    "remove_file_from_project",
    "open_file",
    "open_file_by_path",
    "show_in_folder",
    "get_system_info",
    "start_smart_scan",
    "read_directory",
    "analyze_storage",
    "find_duplicates",
    "get_new_files",
    "get_cleanup_overview",
    "get_volume_space",
    "move_items_to_trash",
    "open_trash",
    "create_folder",
    "rename_item",
    "delete_item",
    "move_file",
    "batch_rename_items",
    "create_zip_archive",
    "extract_zip_archive",
    "save_generated_file",
    "copy_file",
    "copy_items",
    "move_items",
    "find_file_conflicts",
    "preferred_drop_operation",
    "file_operation_progress",
    "cancel_file_operation",
    "get_image_thumbnail",
    "get_text_preview",
    "get_pdf_preview",
    "get_media_preview",
    "open_native_preview",
    "get_drag_icon_path",
    "read_file_bytes",
    "write_file_bytes",
    "get_file_icons",
    "suggest_directory_paths",
    "resolve_directory_path",
    "search_files_indexed",
    "rebuild_search_index",
    "get_indexer_status",
};

constexpr std::array<std::string_view, 14> kZuvevuCommands = {
    "zuvevu_status",   "zuvevu_sign_in",         "zuvevu_cancel_sign_in", "zuvevu_reopen_browser",
    "zuvevu_sign_out", "zuvevu_organizations",   "zuvevu_list_files",     "zuvevu_download",
    "zuvevu_upload",   "zuvevu_cancel_transfer", "zuvevu_stamps",         "zuvevu_stamp_image",
    "zuvevu_logo",     "zuvevu_open_in_portal",
};

constexpr std::array<std::string_view, 3> kUpdatesCommands = {"update_state", "update_install",
                                                              "update_dismiss"};

using Commands = std::vector<std::string_view>;

std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::string allow(std::string_view command) { return "allow-" + dashed(command); }

shell::PermissionSet allow_set(std::string identifier, std::span<const std::string_view> commands) {
  shell::PermissionSet set{std::move(identifier), {}};
  for (std::string_view command : commands) set.permissions.push_back(allow(command));
  return set;
}

// Every command gets one permission allowing exactly it and one denying exactly it.
shell::Manifest manifest_of(std::string plugin, std::span<const std::string_view> commands) {
  shell::Manifest manifest;
  manifest.plugin = std::move(plugin);
  for (std::string_view command : commands) {
    manifest.permissions.push_back({allow(command), {std::string(command)}, {}});
    manifest.permissions.push_back({"deny-" + dashed(command), {}, {std::string(command)}});
  }
  return manifest;
}

shell::Manifest manifest_with_default(std::string plugin, const Commands& commands,
                                      const Commands& default_commands) {
  shell::Manifest manifest = manifest_of(std::move(plugin), commands);
  manifest.default_set = allow_set("default", default_commands);
  return manifest;
}

shell::Manifest desktop_manifest() {
  shell::Manifest manifest = manifest_of("desktop", kDesktopCommands);
  const Commands ball = {
      "info",           "ball_ready",        "ball_drag_start",  "ball_drag_move",
      "ball_drag_end",  "ball_toggle_menu",  "ball_menu_hidden", "ball_action",
      "ball_open_main", "ball_context_menu", "open_files"};
  const Commands bootstrap = {"info", "portal_connect", "open_files"};
  const Commands portal_main = {"info",
                                "set_unread_badge",
                                "open_files",
                                "window_mode",
                                "ball_settings",
                                "set_ball_enabled",
                                "ball_config",
                                "set_ball_config",
                                "set_ball_allowed",
                                "set_notification_badge",
                                "minimize_to_ball",
                                "notify_message",
                                "media_capabilities"};
  manifest.sets = {allow_set("ball", ball), allow_set("bootstrap", bootstrap),
                   allow_set("portal-main", portal_main)};
  return manifest;
}

shell::Manifest bridge_manifest() {
  shell::Manifest manifest = manifest_of("bridge", kBridgeCommands);
  manifest.sets = {allow_set("discovery", kBridgeCommands)};
  return manifest;
}

shell::Manifest with_full_default(std::string plugin, std::span<const std::string_view> commands) {
  shell::Manifest manifest = manifest_of(std::move(plugin), commands);
  manifest.default_set = allow_set("default", commands);
  return manifest;
}

// The shell's own command groups. None of their permissions is granted to any page; they are in
// the table so that a reference to them resolves and a call to them is refused by the check
// rather than by a missing manifest.
std::vector<shell::Manifest> shell_group_manifests() {
  std::vector<shell::Manifest> manifests = {
      manifest_with_default("core:app", {"version", "name", "app_show", "app_hide"},
                            {"version", "name"}),
      manifest_with_default("core:event", {"listen", "unlisten", "emit", "emit_to"},
                            {"listen", "unlisten", "emit", "emit_to"}),
      manifest_with_default("core:image", {"new", "from_bytes", "size"},
                            {"new", "from_bytes", "size"}),
      manifest_with_default("core:menu", {"new", "append", "popup"}, {"new", "append", "popup"}),
      manifest_with_default("core:path", {"resolve_directory", "join", "basename"},
                            {"resolve_directory", "join", "basename"}),
      manifest_with_default("core:resources", {"close"}, {"close"}),
      manifest_with_default("core:tray", {"new", "set_icon", "set_tooltip"},
                            {"new", "set_icon", "set_tooltip"}),
      manifest_with_default("core:webview", {"create_webview", "webview_close", "set_webview_zoom"},
                            {"create_webview"}),
      manifest_with_default("core:window",
                            {"close", "show", "hide", "set_title", "set_size", "start_dragging"},
                            {"show", "hide"}),
  };
  // The umbrella group has no permissions of its own; its default pulls in the groups' defaults.
  shell::Manifest core;
  core.plugin = "core";
  core.default_set =
      shell::PermissionSet{"default",
                           {"core:path:default", "core:event:default", "core:window:default",
                            "core:webview:default", "core:app:default", "core:image:default",
                            "core:resources:default", "core:menu:default", "core:tray:default"}};
  manifests.push_back(std::move(core));
  return manifests;
}

std::vector<shell::Manifest> published_plugin_manifests() {
  return {
      manifest_with_default("drag", {"start_drag"}, {"start_drag"}),
      manifest_with_default("global-shortcut", {"register", "unregister", "is_registered"}, {}),
      manifest_with_default("log", {"log"}, {"log"}),
      manifest_with_default("notification",
                            {"notify", "is_permission_granted", "request_permission"},
                            {"notify", "is_permission_granted", "request_permission"}),
      manifest_with_default("opener", {"open_url", "open_path"}, {"open_url"}),
      manifest_with_default("updater", {"check", "download_and_install"},
                            {"check", "download_and_install"}),
      manifest_with_default("window-state", {"save_window_state", "restore_state"},
                            {"save_window_state", "restore_state"}),
  };
}

shell::Capability local_capability(std::string identifier, std::vector<std::string> windows,
                                   std::vector<std::string> permissions) {
  return shell::Capability{
      .identifier = std::move(identifier),
      .windows = std::move(windows),
      .webviews = {},
      .local = true,
      .remote_origins = {},
      .permissions = std::move(permissions),
  };
}

}  // namespace

std::span<const std::string_view> bridge_commands() { return kBridgeCommands; }
std::span<const std::string_view> desktop_commands() { return kDesktopCommands; }
std::span<const std::string_view> files_commands() { return kFilesCommands; }
std::span<const std::string_view> zuvevu_commands() { return kZuvevuCommands; }
std::span<const std::string_view> updates_commands() { return kUpdatesCommands; }

std::vector<shell::Manifest> build_manifests() {
  std::vector<shell::Manifest> manifests = {
      bridge_manifest(),
      with_full_default("zuvevu", kZuvevuCommands),
      desktop_manifest(),
      with_full_default("files", kFilesCommands),
      with_full_default("updates", kUpdatesCommands),
  };
  for (auto& manifest : shell_group_manifests()) manifests.push_back(std::move(manifest));
  for (auto& manifest : published_plugin_manifests()) manifests.push_back(std::move(manifest));
  return manifests;
}

std::vector<shell::Capability> compiled_capabilities() {
  // Resolution appends grants in this order, so the grant lists follow it.
  return {
      local_capability("ball-windows", {"ball", "ball-menu"},
                       {"desktop:ball", "core:event:allow-listen", "core:event:allow-unlisten"}),
      local_capability("files-window", {"files"},
                       {"files:default", "zuvevu:default", "drag:default",
                        "core:event:allow-listen", "core:event:allow-unlisten"}),
      local_capability("main-window", {"main"}, {"desktop:bootstrap"}),
      local_capability("update-window", {"update"},
                       {"updates:default", "core:event:allow-listen", "core:event:allow-unlisten"}),
  };
}

shell::Capability portal_main_capability(const shell::Origin& portal) {
  return shell::Capability{
      .identifier = "portal-main",
      .windows = {"main"},
      .webviews = {},
      .local = false,
      .remote_origins = {portal},
      .permissions = {"desktop:portal-main", "bridge:discovery"},
  };
}

shell::PermissionTables build_permission_tables() {
  shell::PermissionTables tables;
  tables.manifests = build_manifests();
  tables.capabilities = compiled_capabilities();
  for (const shell::Capability& capability : tables.capabilities) {
    if (auto added = tables.resolved.add_capability(capability, tables.manifests); !added) {
      shell::panic("the compiled-in permission tables do not resolve: " + added.error());
    }
  }
  return tables;
}

}  // namespace diver::context
