#include "context/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/app_config.h"
#include "main_thread/window_guard.h"

namespace diver::context {
namespace {

using shell::Caller;
using shell::ExecutionContext;
using shell::Grant;
using Keys = std::vector<std::string>;

// The expectations below are written out from the product's own lists, not taken from the
// tables under test.
const std::vector<std::string> kFilesCommandNames = {"scan_directory",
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
                                                     "get_indexer_status"};

const std::vector<std::string> kZuvevuCommandNames = {
    "zuvevu_status",   "zuvevu_sign_in",         "zuvevu_cancel_sign_in", "zuvevu_reopen_browser",
    "zuvevu_sign_out", "zuvevu_organizations",   "zuvevu_list_files",     "zuvevu_download",
    "zuvevu_upload",   "zuvevu_cancel_transfer", "zuvevu_stamps",         "zuvevu_stamp_image",
    "zuvevu_logo",     "zuvevu_open_in_portal"};

const std::vector<std::string> kUpdatesCommandNames = {"update_state", "update_install",
                                                       "update_dismiss"};

const std::vector<std::string> kBallSet = {
    "info",           "ball_ready",        "ball_drag_start",  "ball_drag_move",
    "ball_drag_end",  "ball_toggle_menu",  "ball_menu_hidden", "ball_action",
    "ball_open_main", "ball_context_menu", "open_files"};
const std::vector<std::string> kBootstrapSet = {"info", "portal_connect", "open_files"};
const std::vector<std::string> kPortalMainSet = {"info",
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

std::string key(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command;
}

Keys keys(const std::string& plugin, const std::vector<std::string>& commands) {
  Keys out;
  for (const std::string& command : commands) out.push_back(key(plugin, command));
  return out;
}

Keys joined(std::initializer_list<Keys> parts) {
  Keys out;
  for (const Keys& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Keys kEvents = {"plugin:event|listen", "plugin:event|unlisten"};

Grant local(std::vector<std::string> windows) {
  return Grant{
      ExecutionContext{ExecutionContext::Kind::Local, std::nullopt}, std::move(windows), {}};
}

std::set<std::string> all_manifest_keys(const std::vector<shell::Manifest>& manifests) {
  std::set<std::string> out;
  for (const shell::Manifest& manifest : manifests) {
    for (const shell::Permission& permission : manifest.permissions) {
      for (const auto& c : permission.commands_allowed)
        out.insert(shell::command_key(manifest.plugin, c));
      for (const auto& c : permission.commands_denied)
        out.insert(shell::command_key(manifest.plugin, c));
    }
  }
  return out;
}

const shell::Manifest& manifest(const std::vector<shell::Manifest>& manifests,
                                std::string_view plugin) {
  for (const shell::Manifest& m : manifests) {
    if (m.plugin == plugin) return m;
  }
  ADD_FAILURE() << "no manifest " << plugin;
  static const shell::Manifest none;
  return none;
}

TEST(PermissionTables, ResolvesTheCompiledCapabilitiesToTheGrantTable) {
  const shell::PermissionTables tables = build_permission_tables();
  std::map<std::string, std::vector<Grant>> expected;
  for (const auto& k : joined({keys("files", kFilesCommandNames),
                               keys("zuvevu", kZuvevuCommandNames),
                               {"plugin:drag|start_drag"}})) {
    expected[k] = {local({"files"})};
  }
  for (const auto& k : keys("updates", kUpdatesCommandNames)) expected[k] = {local({"update"})};
  for (const auto& k : keys("desktop", {"ball_action", "ball_context_menu", "ball_drag_end",
                                        "ball_drag_move", "ball_drag_start", "ball_menu_hidden",
                                        "ball_open_main", "ball_ready", "ball_toggle_menu"})) {
    expected[k] = {local({"ball", "ball-menu"})};
  }
  for (const auto& k : keys("desktop", {"info", "open_files"})) {
    expected[k] = {local({"ball", "ball-menu"}), local({"main"})};
  }
  expected["plugin:desktop|portal_connect"] = {local({"main"})};
  for (const auto& k : kEvents) {
    expected[k] = {local({"ball", "ball-menu"}), local({"files"}), local({"update"})};
  }
  ASSERT_EQ(expected.size(), 93u);

  EXPECT_EQ(tables.resolved.allowed().size(), 93u);
  for (const auto& [k, grants] : expected) {
    const auto found = tables.resolved.allowed().find(k);
    ASSERT_NE(found, tables.resolved.allowed().end()) << k;
    EXPECT_EQ(found->second, grants) << k;
  }
  EXPECT_TRUE(tables.resolved.denied().empty());
}

TEST(PermissionTables, PortalCapabilityAppendsOneRemoteGrantForMain) {
  shell::PermissionTables tables = build_permission_tables();
  ASSERT_TRUE(
      tables.resolved.add_capability(portal_main_capability(portal_origin()), tables.manifests));
  const Grant remote{
      ExecutionContext{ExecutionContext::Kind::Remote, portal_origin()}, {"main"}, {}};
  const Keys portal_keys = joined({keys("desktop", kPortalMainSet), {"plugin:bridge|modules"}});
  for (const auto& k : portal_keys) {
    const auto& grants = tables.resolved.allowed().at(k);
    ASSERT_FALSE(grants.empty());
    EXPECT_EQ(grants.back(), remote) << k;
  }
  EXPECT_EQ(tables.resolved.allowed().at("plugin:desktop|info").size(), 3u);
  EXPECT_EQ(tables.resolved.allowed().size(), 93u + 12u);
}

struct Page {
  std::string name;
  Caller caller;
  Keys allowed;
};

std::vector<Page> pages() {
  const shell::Origin app = shell::app_origin();
  const shell::Origin portal = portal_origin();
  const Keys ball_page = joined({keys("desktop", kBallSet), kEvents});
  return {
      {"start page in main", {"main", app}, keys("desktop", kBootstrapSet)},
      {"portal page in main",
       {"main", portal},
       joined({keys("desktop", kPortalMainSet), {"plugin:bridge|modules"}})},
      {"ball", {"ball", app}, ball_page},
      {"ball-menu", {"ball-menu", app}, ball_page},
      {"files",
       {"files", app},
       joined({keys("files", kFilesCommandNames),
               keys("zuvevu", kZuvevuCommandNames),
               {"plugin:drag|start_drag"},
               kEvents})},
      {"update", {"update", app}, joined({keys("updates", kUpdatesCommandNames), kEvents})},
      {"portal page in ball", {"ball", portal}, {}},
      {"look-alike portal host in main",
       {"main", shell::parse_origin("https://portal.diver.ch.evil.example")},
       {}},
      {"portal host over http in main",
       {"main", shell::parse_origin("http://portal.diver.ch")},
       {}},
      {"page without origin in main", {"main", std::nullopt}, {}},
      {"start page in a window named Main", {"Main", app}, {}},
  };
}

TEST(PermissionTables, EachPageMayCallExactlyItsCommands) {
  shell::PermissionTables tables = build_permission_tables();
  ASSERT_TRUE(
      tables.resolved.add_capability(portal_main_capability(portal_origin()), tables.manifests));
  std::set<std::string> domain = all_manifest_keys(tables.manifests);
  domain.insert("plugin:desktop|no_such_command");
  for (const auto& k : {"plugin:event|emit", "plugin:event|emit_to", "plugin:window|close",
                        "plugin:event|listen", "plugin:drag|start_drag", "plugin:bridge|modules"}) {
    ASSERT_TRUE(domain.contains(k)) << k;
  }

  for (const Page& page : pages()) {
    const std::set<std::string> allowed(page.allowed.begin(), page.allowed.end());
    for (const std::string& k : allowed) ASSERT_TRUE(domain.contains(k)) << k;
    for (const std::string& k : domain) {
      EXPECT_EQ(tables.resolved.is_allowed(k, page.caller), allowed.contains(k))
          << page.name << ": " << k;
    }
  }
}

// Where the tables let a call through, the window guard still decides; these are the only
// calls it refuses.
TEST(PermissionTables, WindowGuardRefusesOnlyTheKnownTableGrants) {
  shell::PermissionTables tables = build_permission_tables();
  ASSERT_TRUE(
      tables.resolved.add_capability(portal_main_capability(portal_origin()), tables.manifests));
  const std::set<std::pair<std::string, std::string>> expected = {
      {"ball-menu", "plugin:desktop|ball_context_menu"},
      {"ball-menu", "plugin:desktop|ball_drag_start"},
      {"ball-menu", "plugin:desktop|ball_drag_move"},
      {"ball-menu", "plugin:desktop|ball_drag_end"},
      {"ball", "plugin:desktop|ball_menu_hidden"},
  };
  std::set<std::pair<std::string, std::string>> refused;
  for (const Page& page : pages()) {
    for (const std::string& k : page.allowed) {
      ASSERT_TRUE(tables.resolved.is_allowed(k, page.caller));
      const auto bar = k.find('|');
      const std::string plugin = k.substr(7, bar - 7);
      const auto windows = main_thread::guard_windows(plugin, k.substr(bar + 1));
      if (!windows) continue;
      const auto guarded = main_thread::ensure_label_allowed(page.caller.window_label, *windows);
      if (!guarded) {
        EXPECT_EQ(guarded.error(), "not available in window " + page.caller.window_label);
        refused.insert({page.caller.window_label, k});
      }
    }
  }
  EXPECT_EQ(refused, expected);
}

TEST(PermissionTables, OwnCommandsCarryExactlyTheirAllowAndDenyPermissions) {
  const auto manifests = build_manifests();
  const std::pair<std::string, std::vector<std::string>> own[] = {
      {"bridge", {"modules"}},
      {"zuvevu", kZuvevuCommandNames},
      {"desktop",
       joined({kBallSet,
               {"portal_connect"},
               {"set_unread_badge", "window_mode", "ball_settings", "set_ball_enabled",
                "ball_config", "set_ball_config", "set_ball_allowed", "set_notification_badge",
                "minimize_to_ball", "notify_message", "media_capabilities"}})},
      {"files", kFilesCommandNames},
      {"updates", kUpdatesCommandNames},
  };
  for (const auto& [plugin, commands] : own) {
    const shell::Manifest& m = manifest(manifests, plugin);
    ASSERT_EQ(m.permissions.size(), 2 * commands.size()) << plugin;
    for (const std::string& command : commands) {
      std::string dashed = command;
      std::ranges::replace(dashed, '_', '-');
      const shell::Permission allow{"allow-" + dashed, {command}, {}};
      const shell::Permission deny{"deny-" + dashed, {}, {command}};
      int found = 0;
      for (const shell::Permission& p : m.permissions) {
        if (p.identifier == allow.identifier) {
          EXPECT_EQ(p.commands_allowed, allow.commands_allowed) << p.identifier;
          EXPECT_TRUE(p.commands_denied.empty()) << p.identifier;
          ++found;
        } else if (p.identifier == deny.identifier) {
          EXPECT_TRUE(p.commands_allowed.empty()) << p.identifier;
          EXPECT_EQ(p.commands_denied, deny.commands_denied) << p.identifier;
          ++found;
        }
      }
      EXPECT_EQ(found, 2) << plugin << " " << command;
    }
  }
}

std::vector<std::string> allow_ids(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (std::string c : commands) {
    std::ranges::replace(c, '_', '-');
    out.push_back("allow-" + c);
  }
  return out;
}

TEST(PermissionTables, SetsListTheirPermissionsInOrder) {
  const auto manifests = build_manifests();
  const auto& desktop = manifest(manifests, "desktop");
  EXPECT_FALSE(desktop.default_set);
  ASSERT_EQ(desktop.sets.size(), 3u);
  EXPECT_EQ(desktop.sets[0], (shell::PermissionSet{"ball", allow_ids(kBallSet)}));
  EXPECT_EQ(desktop.sets[1], (shell::PermissionSet{"bootstrap", allow_ids(kBootstrapSet)}));
  EXPECT_EQ(desktop.sets[2], (shell::PermissionSet{"portal-main", allow_ids(kPortalMainSet)}));

  const auto& bridge = manifest(manifests, "bridge");
  EXPECT_FALSE(bridge.default_set);
  EXPECT_EQ(bridge.sets, (std::vector<shell::PermissionSet>{{"discovery", {"allow-modules"}}}));

  const std::pair<std::string, std::vector<std::string>> defaults[] = {
      {"zuvevu", kZuvevuCommandNames},
      {"files", kFilesCommandNames},
      {"updates", kUpdatesCommandNames},
      {"drag", {"start_drag"}},
      {"global-shortcut", {}}};
  for (const auto& [plugin, commands] : defaults) {
    const auto& m = manifest(manifests, plugin);
    ASSERT_TRUE(m.default_set) << plugin;
    EXPECT_EQ(*m.default_set, (shell::PermissionSet{"default", allow_ids(commands)})) << plugin;
  }
  const auto& core = manifest(manifests, "core");
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionTables, EveryDesktopCommandIsInASet) {
  const auto manifests = build_manifests();
  const auto& desktop = manifest(manifests, "desktop");
  for (std::string_view command : desktop_commands()) {
    std::string id = "allow-" + std::string(command);
    std::ranges::replace(id, '_', '-');
    bool in_set = false;
    for (const auto& set : desktop.sets) {
      in_set = in_set || std::ranges::find(set.permissions, id) != set.permissions.end();
    }
    EXPECT_TRUE(in_set) << command;
  }
  EXPECT_EQ(desktop_commands().size(), 23u);
}

TEST(PermissionTables, EveryShellManifestResolvesAndStaysUngranted) {
  // Granting the umbrella default resolves through every group's default, so all references
  // in the shell's manifests are sound; the compiled tables themselves grant none of it.
  shell::PermissionTables tables = build_permission_tables();
  EXPECT_FALSE(tables.resolved.is_allowed("plugin:window|show", {"main", shell::app_origin()}));
  const shell::Capability all{"probe", {"main"}, {}, true, {}, {"core:default"}};
  ASSERT_TRUE(tables.resolved.add_capability(all, tables.manifests));
  EXPECT_TRUE(tables.resolved.is_allowed("plugin:window|show", {"main", shell::app_origin()}));
  EXPECT_TRUE(tables.resolved.is_allowed("plugin:event|emit", {"main", shell::app_origin()}));
}

}  // namespace
}  // namespace diver::context
