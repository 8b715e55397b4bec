#include "commands/desktop_plugin.h"

#include <span>

#include "commands/inline_commands.h"

namespace diver {

namespace {

using CommandBody = void (*)(shell::Invocation&);

// A recognised name and its body; none while the command is not part of this build.
struct Command {
  std::string_view name;
  CommandBody body;
};

// Grouped by length, each group in the order the names are compared.
constexpr std::array<Command, 1> kLength4 = {{{"info", info_command}}};
constexpr std::array<Command, 2> kLength10 = {
    {{"ball_ready", ball_ready_command}, {"open_files", nullptr}}};
constexpr std::array<Command, 3> kLength11 = {
    {{"ball_action", nullptr}, {"window_mode", nullptr}, {"ball_config", ball_config_command}}};
constexpr std::array<Command, 2> kLength13 = {
    {{"ball_drag_end", nullptr}, {"ball_settings", ball_settings_command}}};
constexpr std::array<Command, 4> kLength14 = {{{"portal_connect", nullptr},
                                               {"ball_drag_move", nullptr},
                                               {"ball_open_main", nullptr},
                                               {"notify_message", nullptr}}};
constexpr std::array<Command, 2> kLength15 = {
    {{"ball_drag_start", nullptr}, {"set_ball_config", nullptr}}};
constexpr std::array<Command, 6> kLength16 = {{{"set_unread_badge", nullptr},
                                               {"ball_toggle_menu", nullptr},
                                               {"ball_menu_hidden", nullptr},
                                               {"set_ball_enabled", nullptr},
                                               {"set_ball_allowed", nullptr},
                                               {"minimize_to_ball", nullptr}}};
constexpr std::array<Command, 1> kLength17 = {{{"ball_context_menu", nullptr}}};
constexpr std::array<Command, 1> kLength18 = {{{"media_capabilities", media_capabilities_command}}};
constexpr std::array<Command, 1> kLength22 = {{{"set_notification_badge", nullptr}}};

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
