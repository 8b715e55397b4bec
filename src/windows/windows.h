// Window operations shared by the setup step, the main-thread jobs, the window, menu and
// shortcut handlers, the window modes and the floating ball: the ball's borderless auxiliary
// windows, snapping a rectangle to a work area's nearest edge, placing a window by a frame,
// bringing the main window forward, hiding it to the ball, and the ball's enabled switch.
// Everything here runs on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "store/ball_types.h"
#include "windows/geometry.h"

namespace diver::windows {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kBallWindowLabel = "ball";
inline constexpr std::string_view kBallMenuWindowLabel = "ball-menu";
inline constexpr std::string_view kProductTitle = "Diver";

// Window `main`, when it exists.
std::optional<shell::Window> main_window(const shell::App& app);

// A hidden, borderless, transparent window of an app page that takes no focus and has no
// taskbar entry (the ball and its ring). Sizes in logical pixels.
[[nodiscard]] shell::Result<shell::Window> build_aux_window(const shell::App& app,
                                                            std::string label, std::string page,
                                                            double width, double height);

struct EdgeSnap {
  Rect rect;
  store::BallEdge edge = store::BallEdge::Left;
  bool operator==(const EdgeSnap&) const = default;
};

// `rect` clamped into `area` and moved onto the nearest of its edges (ties: left, right, top,
// bottom). Pure.
EdgeSnap nearest_edge(const Rect& rect, const Rect& area);

// Inner size, then outer position, physical pixels, rounded half away from zero.
[[nodiscard]] shell::Result<void> set_window_frame(const shell::Window& window, const Rect& frame);

// `main` exists and is minimized or not visible. Failed queries count as not minimized and
// visible.
bool is_main_window_hidden(const shell::App& app);

// Unminimizes, shows and focuses `main` (refusals ignored) and re-evaluates the ball's
// visibility. None, and nothing done, without a main window.
std::optional<shell::Window> show_main_window(const shell::App& app);
// `show_main_window` as a task for the event loop (notification clicks).
void show_main_window_task(const shell::App& app);

// Hides `main` to the ball when the ball is on and the mode is `App`; minimizes it otherwise.
void hide_main_window(const shell::App& app);

// The ball's enabled flag: from the ball once it is linked, else from the stored settings.
bool is_ball_enabled(const shell::App& app);

// Switches the ball on or off, saves the setting, brings a hidden main window back when the
// ball goes off, and refreshes the ball. The ball must be linked (see windows/ball_link.h).
void apply_ball_enabled(const shell::App& app, bool enabled);

}  // namespace diver::windows
