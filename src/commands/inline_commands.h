// The desktop commands answered inside the dispatcher's call, without a task: `info`,
// `ball_ready`, `media_capabilities`, `ball_settings` and `ball_config`. Each answers through
// the invocation's responder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main_thread/jobs.h"
#include "shell/app.h"

namespace diver::commands {

// {"enabled", "shortcut"}, compact.
std::string write_ball_settings_reply(const main_thread::BallSettingsReply& reply);

// "[" the texts as JSON strings, separated by "," "]"; appended to `out`.
void write_json_string_array(const std::vector<std::string>& texts, std::string& out);

void info_command(shell::Invocation& invocation);
void ball_ready_command(shell::Invocation& invocation);
void media_capabilities_command(shell::Invocation& invocation);
void ball_settings_command(shell::Invocation& invocation);
void ball_config_command(shell::Invocation& invocation);

}  // namespace diver::commands
