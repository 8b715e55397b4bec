// Dragging the ball by hand: the ball page reports the start, the pointer's displacement from
// the press point and the release; the window follows, and on release the ball snaps to the
// nearest edge of the work area it was dropped on, glides there and is stored as docked there.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace diver::ball {

inline constexpr std::string_view kInvalidDelta = "invalid delta";
// A displacement at or beyond this (logical pixels) is no pointer movement.
inline constexpr double kDragDeltaLimit = 100000;

// Both finite and below the limit in absolute value, else "invalid delta".
[[nodiscard]] std::expected<void, std::string> check_drag_delta(double dx, double dy);

// Main thread. Stops a running glide, closes the ring, clears the tuck and notes where the
// window stands and where the button holding it went down.
void ball_drag_start_job(const shell::App& app);
// Main thread. Puts the window at the drag origin plus the pointer's travel since the press;
// when the shell cannot tell the press or the pointer, plus the page's displacement scaled to
// physical pixels. Nothing outside a drag.
void ball_drag_move_job(const shell::App& app, double dx, double dy);
// Main thread. Ends the drag, places the ball where the drag carried it, snaps it from there to
// the nearest work-area edge, glides it there (or jumps with reduced motion) and saves the new
// frame and edge.
void ball_drag_end_job(const shell::App& app);

void ball_drag_start_command(shell::Invocation& invocation);
void ball_drag_move_command(shell::Invocation& invocation);
void ball_drag_end_command(shell::Invocation& invocation);

}  // namespace diver::ball
