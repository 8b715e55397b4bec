/*
 * Decides which window labels may call a command. guard_windows maps a plugin and command name to
 * a label list: files, zuvevu and updates each use one list for all the commands they offer, while
 * desktop has a row per command. ensure_window_allowed compares the calling page's label with a
 * list handed in by its caller and does not consult guard_windows, so editing the table alone does
 * not change what that check accepts.
 */
#include "main_thread/window_guard.h"

#include <fmt/format.h>

#include <algorithm>

#include "context/permissions.h"
#include "shell/app.h"

namespace diver::main_thread {
namespace {

using Windows = std::span<const std::string_view>;

struct GuardRow {
  std::string_view command;
  Windows windows;
};

// The size is written out and has to match the rows. Too many rows do not compile; too few would
// leave rows with an empty name, which an empty command would match.
constexpr std::array<GuardRow, 22> kDesktopGuards = {{
    {"ball_config", kMainWindows},        {"ball_settings", kMainWindows},
    {"media_capabilities", kMainWindows}, {"notify_message", kMainWindows},
    {"minimize_to_ball", kMainWindows},   {"set_notification_badge", kMainWindows},
    {"set_ball_allowed", kMainWindows},   {"set_ball_config", kMainWindows},
    {"set_ball_enabled", kMainWindows},   {"window_mode", kMainWindows},
    {"set_unread_badge", kMainWindows},   {"portal_connect", kMainWindows},
    {"open_files", kOpenFilesWindows},    {"ball_ready", kBallWindows},
    {"ball_open_main", kBallWindows},     {"ball_action", kBallWindows},
    {"ball_toggle_menu", kBallWindows},   {"ball_context_menu", kBallOnly},
    {"ball_drag_start", kBallOnly},       {"ball_drag_move", kBallOnly},
    {"ball_drag_end", kBallOnly},         {"ball_menu_hidden", kBallMenuOnly},
}};

bool offers(std::span<const std::string_view> commands, std::string_view command) {
  return std::ranges::find(commands, command) != commands.end();
}

}  // namespace

std::expected<void, std::string> ensure_label_allowed(std::string_view label,
                                                      std::span<const std::string_view> allowed) {
  // string_view equality compares length and bytes, exactly the rule.
  if (std::ranges::find(allowed, label) != allowed.end()) return {};
  // An empty `allowed` list ends here for every label.
  return std::unexpected(fmt::format("not available in window {}", label));
}

// nullopt means that no guard is known for the name, which is not the same as a list lacking the
// caller's label. Names are checked against the offered commands first, so an unknown one never
// inherits its plugin's windows.
std::optional<std::span<const std::string_view>> guard_windows(std::string_view plugin,
                                                               std::string_view command) {
  if (plugin == "files") {
    if (offers(context::files_commands(), command)) return Windows(kFilesWindows);
    return std::nullopt;
  }
  if (plugin == "zuvevu") {
    if (offers(context::zuvevu_commands(), command)) return Windows(kFilesWindows);
    return std::nullopt;
  }
  if (plugin == "updates") {
    if (offers(context::updates_commands(), command)) return Windows(kUpdateWindows);
    return std::nullopt;
  }
  if (plugin == "desktop") {
    const auto row = std::ranges::find(kDesktopGuards, command, &GuardRow::command);
    // The span points at a constant with static storage, so it stays valid after the return.
    if (row != kDesktopGuards.end()) return row->windows;
  }
  return std::nullopt;
}

std::expected<void, std::string> ensure_window_allowed(const shell::Webview& webview,
                                                       std::span<const std::string_view> allowed) {
  std::string label = webview.label();  // a copy: the page may be gone by the time it is used
  return ensure_label_allowed(label, allowed);
}

}  // namespace diver::main_thread
