// Closing the quick-action ring and keeping the two ball windows alive. The ring lives in the
// always-present window `ball-menu`; a close tells the ring page through `ball://menu` and
// hides the window a little later, unless the ring was opened again meanwhile.
#pragma once

#include <chrono>
#include <string_view>

#include "shell/app.h"

namespace diver {

inline constexpr std::string_view kBallMenuEvent = "ball://menu";
inline constexpr std::chrono::milliseconds kBallMenuHideDelay{700};

// On the event-loop thread. Nothing when the ring is closed.
void close_ball_menu(const shell::App& app);

// Hides `ball-menu` when it is visible and the ring is still closed.
void hide_ball_menu_window(const shell::App& app);

// Window `ball` refuses to close.
void register_ball_window_handler(const shell::Window& ball);
// Window `ball-menu` refuses to close and closes the ring instead; losing the focus closes the
// ring.
void register_ball_menu_window_handler(const shell::Window& ball_menu, const shell::App& app);

}  // namespace diver
