/*
 * Routes a call to its code by the command name alone. The desktop handler looks the name up in a
 * constant table and runs the function of the row it finds; the bridge handler compares against a
 * single name and answers on the spot. Both report through their result whether they took the
 * call, and on false the invocation is left unanswered and unchanged.
 */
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
#include "shell/command_table.h"

namespace diver::commands {

namespace {

using CommandBody = void (*)(shell::Invocation&);

// Every command of the plugin, grouped by length, each group in the order the names are
// compared. Each body checks its caller's window itself, and answers inside the call or from a
// task of its own.
constexpr shell::CommandRow<CommandBody> kCommands[] = {
    {"info", {}, info_command},
    {"ball_ready", {}, ball_ready_command},
    {"open_files", {}, open_files_command},
    {"ball_action", {}, ball::ball_action_command},
    {"window_mode", {}, window_mode_command},
    {"ball_config", {}, ball_config_command},
    {"ball_drag_end", {}, ball::ball_drag_end_command},
    {"ball_settings", {}, ball_settings_command},
    {"portal_connect", {}, portal_connect_command},
    {"ball_drag_move", {}, ball::ball_drag_move_command},
    {"ball_open_main", {}, ball::ball_open_main_command},
    {"notify_message", {}, notifications::notify_message_command},
    {"ball_drag_start", {}, ball::ball_drag_start_command},
    {"set_ball_config", {}, set_ball_config_command},
    {"set_unread_badge", {}, badge::set_unread_badge_command},
    {"ball_toggle_menu", {}, ball::ball_toggle_menu_command},
    {"ball_menu_hidden", {}, ball::ball_menu_hidden_command},
    {"set_ball_enabled", {}, set_ball_enabled_command},
    {"set_ball_allowed", {}, set_ball_allowed_command},
    {"minimize_to_ball", {}, minimize_to_ball_command},
    {"ball_context_menu", {}, ball::ball_context_menu_command},
    {"media_capabilities", {}, media_capabilities_command},
    {"set_notification_badge", {}, badge::set_notification_badge_command},
};

}  // namespace

// True means that the name was taken, not that the command succeeded: a body that rejects its call
// still leads to true.
bool desktop_invoke_handler(shell::Invocation& invocation) {
  const auto* row = shell::find_command(std::span(kCommands), invocation.command);
  if (row == nullptr || row->body == nullptr) return false;
  // Nothing may read the invocation after this line. Bodies that hand over to spawn_command_task
  // move it into their task, so its command and responder may already be gone here.
  row->body(invocation);
  return true;
}

// The answer is finished JSON text, an empty array, passed on without a serializer.
bool bridge_invoke_handler(shell::Invocation& invocation) {
  if (invocation.command != "modules") return false;
  invocation.responder.resolve_json_text("[]");
  return true;
}

}  // namespace diver::commands
