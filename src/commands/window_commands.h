// Commands on the desktop's windows: `window_mode` switches window `main` between the sign-in and
// the app mode, `minimize_to_ball` sends it away (hidden behind the ball, or minimized), and
// `open_files` opens or brings forward the file manager.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mode/window_mode.h"
#include "shell/app.h"

namespace diver::commands {

// Exactly "auth" or "app"; "unknown window mode" for anything else. Pure.
[[nodiscard]] std::expected<mode::WindowMode, std::string> parse_window_mode_argument(
    std::string_view text);

void window_mode_command(shell::Invocation& invocation);
void minimize_to_ball_command(shell::Invocation& invocation);
void open_files_command(shell::Invocation& invocation);

}  // namespace diver::commands
