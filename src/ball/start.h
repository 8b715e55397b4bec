// Bringing the floating ball to life at start: `Ball` from the stored settings, the windows
// `ball` and `ball-menu`, the ball placed on a screen edge, its threads and window handlers.
#pragma once

#include <optional>
#include <vector>

#include "ball/state.h"
#include "shell/app.h"
#include "windows/geometry.h"
#include "windows/windows.h"

namespace diver::ball {

inline constexpr double kBallWindowSize = 88;
inline constexpr double kBallMenuWidth = 460;
inline constexpr double kBallMenuHeight = 360;
inline constexpr windows::Rect kFallbackBallArea{0, 0, 1280, 800};
inline constexpr double kBallStartFraction = 0.38;

// Where the ball starts: a usable stored frame keeps its place on its monitor (snapped to the
// stored edge, or to the nearest one); without one, the right edge of the primary work area,
// 38 % down. Always docked at an edge. Physical pixels. Pure.
windows::EdgeSnap initial_ball_frame(const std::optional<windows::Rect>& stored,
                                     std::optional<store::BallEdge> edge, double width,
                                     double height, const std::vector<windows::Rect>& areas,
                                     const std::optional<windows::Rect>& primary);

// Main thread, once, after window `main` exists. Fails with the shell's error when a window
// cannot be created or placed.
[[nodiscard]] shell::Result<void> start_floating_ball(const shell::App& app);

}  // namespace diver::ball
