// How the desktop shell reaches the floating ball, which sits above it: the ball registers
// these hooks when it starts. Until then (and in tests without a ball) the shell does its own
// part alone: the enabled flag comes from the stored settings and window changes go unreported.
#pragma once

#include <functional>
#include <string_view>

#include "shell/app.h"

namespace diver::windows {

struct BallLink {
  static constexpr std::string_view kTypeName = "diver::windows::BallLink";
  // The main window was shown, hidden, resized or focused, or the mode changed.
  std::function<void(const shell::App&)> main_window_changed;
  // The ball's enabled flag.
  std::function<bool(const shell::App&)> enabled;
  // Switches the ball on or off, with everything that follows from it.
  std::function<void(const shell::App&, bool)> set_enabled;
  // An item of the ball's context menu; other ids are ignored.
  std::function<void(const shell::App&, std::string_view)> menu_item;
};

// Hands a change of the main window to the ball; nothing while no ball is linked.
void report_main_window_change(const shell::App& app);

// Hands a menu item to the ball; nothing while no ball is linked.
void forward_ball_menu_item(const shell::App& app, std::string_view id);

}  // namespace diver::windows
