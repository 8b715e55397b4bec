// Opening and closing the quick-action ring from the pages: `ball_toggle_menu` (the ball's orb,
// Escape, the ring's background) and `ball_menu_hidden` (the ring page has finished closing).
#pragma once

#include <chrono>

#include "shell/app.h"

namespace diver::ball {

// A ring opened again this soon after a close stays shut: the click that closed it by taking
// the focus away must not open it again at once.
inline constexpr std::chrono::milliseconds kRingReopenGuard{350};
// A ball this far from its stored frame is tucked or astray and goes back before the ring opens.
inline constexpr double kFrameTolerance = 0.5;

// Who asked for the toggle: the ring itself only ever closes.
enum class ToggleSource { Ball, Ring };

// Main thread. Closes an open ring; opens a closed one beside the ball unless it closed less
// than 350 ms ago. Window errors are dropped.
void ball_toggle_menu_job(const shell::App& app, ToggleSource source);

// Main thread. Hides `ball-menu` unless the ring was opened again.
void ball_menu_hidden_job(const shell::App& app);

void ball_toggle_menu_command(shell::Invocation& invocation);
void ball_menu_hidden_command(shell::Invocation& invocation);

}  // namespace diver::ball
