// The ball's side of windows/ball_link.h: registering `Ball` together with the hooks through
// which the desktop shell reaches it, and what those hooks do (the enabled switch and the
// items of the ball's context menu).
#pragma once

#include <memory>
#include <string_view>

#include "ball/state.h"
#include "shell/app.h"

namespace diver::ball {

// Registers `ball` and links it to the desktop shell. Fatal when a `Ball` is registered already.
void register_ball(const shell::App& app, std::shared_ptr<Ball> ball);

// Switches the ball on or off, saves the setting, brings a hidden main window back when the
// ball goes off, and refreshes the ball. `Ball` must be registered.
void set_ball_enabled(const shell::App& app, bool enabled);

// The ball's context-menu items ("ball-open-main", "ball-customize", "ball-peek",
// "ball-always-on-top", "ball-enabled", "ball-disable"); other ids are ignored.
void on_ball_menu_item(const shell::App& app, std::string_view id);

}  // namespace diver::ball
