// The ring's quick actions and the orb's double click. A quick action closes the ring and either
// opens the local file manager or brings the main window forward and hands the action to the
// portal page there: the page may take it through its hook, else it is sent to a portal address
// that names the action. A double click only brings the main window forward.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ball/actions.h"
#include "shell/app.h"

namespace diver::ball {

inline constexpr std::string_view kUnknownAction = "unknown action";

// The portal view an action opens; none for `search`, `notifications` and `files` (which is no
// portal action at all).
std::optional<std::string_view> ball_action_view(BallAction action);

// The portal root with the form-encoded query "view=<view>&action=<id>" (no view pair without a
// view).
std::string ball_action_address(BallAction action);

// {"action": id, "view": view or null}.
nlohmann::json ball_action_payload(BallAction action);

// The script run in the portal page: offers the payload to the page's hook and loads the
// action's address unless the hook answered exactly true.
std::string ball_action_script(BallAction action);

// Main thread. Closes the ring; `files` starts opening the file manager on a worker and returns;
// every other action shows `main` and, when it shows a portal page, runs the action's script.
void ball_action_job(const shell::App& app, BallAction action);
// Main thread. Closes the ring and shows `main`.
void ball_open_main_job(const shell::App& app);

void ball_action_command(shell::Invocation& invocation);
void ball_open_main_command(shell::Invocation& invocation);

}  // namespace diver::ball
