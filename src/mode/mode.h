// The main window's modes: the small fixed sign-in frame and the large app frame that comes
// back where the user left it, the switch between them, and the two threads that wait for the
// window: `window-mode` re-applies the sign-in frame once a window leaving full screen has
// settled, `window-show` shows the window at start once it has reached its sign-in frame.
//
// The frame maths are pure functions over `ScreenMetrics`; everything else runs on the main
// thread except the two thread bodies, which only sleep, read `WindowModeState` and query
// geometry, and post their window work back.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "mode/window_mode.h"
#include "shell/app.h"
#include "windows/geometry.h"

namespace diver::mode {

struct WindowModeState {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::mode::WindowModeState";
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last_resize;
  std::uint64_t generation = 0;  // bumped by each real change; cancels a waiting sign-in frame
  WindowMode mode = WindowMode::Auth;
};

// The current mode; none when the state is not registered.
std::optional<WindowMode> current_window_mode(const shell::App& app);

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// What a window sees of its screens, logical pixels.
struct ScreenMetrics {
  Size decoration;                      // border and title bar, each axis in [0, 200]
  windows::Rect work_area;              // the window's current monitor
  std::vector<windows::Rect> monitors;  // every monitor's work area
};

inline constexpr windows::Rect kFallbackWorkArea{0, 0, 1440, 900};

ScreenMetrics window_screen_metrics(const shell::Window& window);

// The sign-in frame: at most 480 × 760, its outer frame centred in the work area.
windows::Frame compute_sign_in_frame(const ScreenMetrics& metrics);

struct AppFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool maximize = false;
  bool operator==(const AppFrame&) const = default;
};

// The app frame from the stored main frame (when usable) or the default one.
AppFrame compute_app_frame(const ScreenMetrics& metrics,
                           const std::optional<windows::Frame>& stored);

// Inner size and outer position in logical pixels, converted with the window's scale factor.
[[nodiscard]] shell::Result<void> set_logical_size(const shell::Window& window, double width,
                                                   double height);
[[nodiscard]] shell::Result<void> set_logical_position(const shell::Window& window, double x,
                                                       double y);

// Applies the sign-in frame; none after a logged failure.
std::optional<windows::Frame> apply_sign_in_frame(const shell::Window& window);

// The sign-in frame now, or none when it was deferred to thread `window-mode` because the
// window first leaves full screen (or when it failed).
std::optional<windows::Frame> enter_sign_in_frame(const shell::App& app,
                                                  const shell::Window& window,
                                                  std::uint64_t generation);

// Switches the main window's mode (main thread, job "window_mode").
void apply_window_mode(const shell::App& app, WindowMode mode);

// At start: logs the stored mode, registers `WindowModeState`, applies the sign-in frame in
// mode `Auth` and shows `main` (at once, or through thread `window-show`). Fails with the
// shell's error when showing or focusing at once fails.
[[nodiscard]] shell::Result<void> apply_window_mode_at_start(const shell::App& app,
                                                             const shell::Window& main);

// The thread bodies, run on their own threads by the functions above.
void window_mode_thread_body(const shell::App& app, const shell::Window& window,
                             std::uint64_t generation);
void window_show_thread_body(const shell::Window& window, const windows::Frame& target);

}  // namespace diver::mode
