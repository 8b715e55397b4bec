#include "commands/desktop_plugin.h"

#include <span>

#include "badge/badge_commands.h"
#include "ball/context_menu.h"
#include "ball/drag_commands.h"
#include "ball/menu_commands.h"
#include "ball/quick_actions.h"
#include "commands/ball_config_commands.h"
#include "commands/inline_commands.h"
#include "commands/portal_connect.h"
#include "commands/window_commands.h"
#include "notifications/notify_message.h"

namespace diver {

namespace {

using CommandBody = void (*)(shell::Invocation&);

// A recognised name and its body.
struct Command {
  std::string_view name;
  CommandBody body;
};

// Grouped by length, each group in the order the names are compared.
constexpr std::array<Command, 1> kLength4 = {{{"info", info_command}}};
constexpr std::array<Command, 2> kLength10 = {
    {{"ball_ready", ball_ready_command}, {"open_files", open_files_command}}};
constexpr std::array<Command, 3> kLength11 = {{{"ball_action", ball_action_command},
                                               {"window_mode", window_mode_command},
                                               {"ball_config", ball_config_command}}};
constexpr std::array<Command, 2> kLength13 = {
    {{"ball_drag_end", ball_drag_end_command}, {"ball_settings", ball_settings_command}}};
constexpr std::array<Command, 4> kLength14 = {{{"portal_connect", portal_connect_command},
                                               {"ball_drag_move", ball_drag_move_command},
                                               {"ball_open_main", ball_open_main_command},
                                               {"notify_message", notify_message_command}}};
constexpr std::array<Command, 2> kLength15 = {
    {{"ball_drag_start", ball_drag_start_command}, {"set_ball_config", set_ball_config_command}}};
constexpr std::array<Command, 6> kLength16 = {{{"set_unread_badge", set_unread_badge_command},
                                               {"ball_toggle_menu", ball_toggle_menu_command},
                                               {"ball_menu_hidden", ball_menu_hidden_command},
                                               {"set_ball_enabled", set_ball_enabled_command},
                                               {"set_ball_allowed", set_ball_allowed_command},
                                               {"minimize_to_ball", minimize_to_ball_command}}};
constexpr std::array<Command, 1> kLength17 = {{{"ball_context_menu", ball_context_menu_command}}};
constexpr std::array<Command, 1> kLength18 = {{{"media_capabilities", media_capabilities_command}}};
constexpr std::array<Command, 1> kLength22 = {
    {{"set_notification_badge", set_notification_badge_command}}};

std::span<const Command> commands_of_length(std::size_t length) {
  switch (length) {
    case 4:
      return kLength4;
    case 10:
      return kLength10;
    case 11:
      return kLength11;
    case 13:
      return kLength13;
    case 14:
      return kLength14;
    case 15:
      return kLength15;
    case 16:
      return kLength16;
    case 17:
      return kLength17;
    case 18:
      return kLength18;
    case 22:
      return kLength22;
    default:
      return {};
  }
}

}  // namespace

const std::array<std::string_view, 23> kDesktopCommandNames = {
    "info",
    "ball_ready",
    "open_files",
    "ball_action",
    "window_mode",
    "ball_config",
    "ball_drag_end",
    "ball_settings",
    "portal_connect",
    "ball_drag_move",
    "ball_open_main",
    "notify_message",
    "ball_drag_start",
    "set_ball_config",
    "set_unread_badge",
    "ball_toggle_menu",
    "ball_menu_hidden",
    "set_ball_enabled",
    "set_ball_allowed",
    "minimize_to_ball",
    "ball_context_menu",
    "media_capabilities",
    "set_notification_badge",
};

bool desktop_invoke_handler(shell::Invocation& invocation) {
  const std::string_view name = invocation.command;
  for (const Command& command : commands_of_length(name.size())) {
    if (command.name != name) continue;
    if (command.body == nullptr) return false;
    command.body(invocation);
    return true;
  }
  return false;
}

bool bridge_invoke_handler(shell::Invocation& invocation) {
  if (invocation.command != "modules") return false;
  invocation.responder.resolve_json_text("[]");
  return true;
}

}  // namespace diver
