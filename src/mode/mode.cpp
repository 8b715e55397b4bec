/*
 * Switches the main window between a fixed sign-in frame and a resizable app frame. Screen metrics
 * are gathered first, the compute functions turn them into a frame in logical units, and the
 * setters convert that to physical pixels. WindowModeState, guarded by its mutex, holds the mode,
 * the last resize time and a generation counter that ties a delayed sign-in frame to the mode
 * change that asked for it. apply_window_mode_at_start puts this state in place; while it is
 * absent, apply_window_mode does nothing.
 */
#include "mode/mode.h"

#include <algorithm>
#include <cmath>

#include "logging/log.h"
#include "shell/thread.h"
#include "store/store.h"
#include "windows/ball_link.h"
#include "windows/monitors.h"
#include "windows/windows.h"

namespace diver::mode {

namespace {

using namespace std::chrono_literals;

// Sizes here are logical and exclude the decoration. The two Max sizes are also the preferred
// ones, reached whenever the work area has room.
constexpr Size kSignInMax{480, 760};
constexpr Size kAppMax{1440, 900};
constexpr Size kAppMin{900, 600};
// Keeps the frame set before maximizing smaller than its monitor.
constexpr double kMaximizedMargin = 40;
// Caps the measured decoration, so odd window sizes cannot use up the work area.
constexpr double kDecorationMax = 200;
// A stored frame is reused only if at least this much of it lies on one monitor.
constexpr double kTrustedOverlapWidth = 200;
constexpr double kTrustedOverlapHeight = 100;
// Poll interval, required quiet time and overall limit while the window leaves full screen.
constexpr auto kModePoll = 40ms;
constexpr auto kModeQuiet = 250ms;
constexpr auto kModeLongest = 3s;
constexpr auto kShowPoll = 10ms;
constexpr double kShowTolerance = 2.0;
constexpr auto kShowLongest = 1500ms;

// Uses the monitor's own scale: a work area 2880 pixels wide at scale 2 becomes 1440. A scale of
// zero or less counts as 1, which keeps the division valid.
windows::Rect logical_work_area(const shell::Monitor& monitor) {
  double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  return windows::Rect{monitor.work_area_position.x / scale, monitor.work_area_position.y / scale,
                       monitor.work_area_size.width / scale, monitor.work_area_size.height / scale};
}

double scale_of(const shell::Window& window) {
  auto scale = window.scale_factor();
  return scale && *scale > 0 ? *scale : 1.0;
}

// Fits `size` into what the area leaves beside the decoration: at least 1, at most `most`.
Size fitted_size(const windows::Rect& area, const Size& decoration, const Size& most) {
  // With an area 1366 wide, decoration 16 and a limit of 1440, the width is 1350. The floor of 1
  // keeps the size positive when the decoration is larger than the area.
  return Size{std::min(std::max(area.width - decoration.width, 1.0), most.width),
              std::min(std::max(area.height - decoration.height, 1.0), most.height)};
}

// The outer frame centred in the area, never left of or above it.
std::pair<double, double> centred(const windows::Rect& area, const Size& size,
                                  const Size& decoration) {
  // For an area starting at 0 and 1920 wide, size 1440 and decoration 16, x is (1920 - 1440 - 16)
  // / 2 = 232.
  return {area.x + std::max((area.width - size.width - decoration.width) * 0.5, 0.0),
          area.y + std::max((area.height - size.height - decoration.height) * 0.5, 0.0)};
}

bool overlaps_enough(const windows::Frame& frame, const windows::Rect& area) {
  // Negative when the two do not meet. Each axis is tested by itself, so two negative extents
  // cannot pass as a positive area.
  double width = std::min(frame.x + frame.width, area.x + area.width) - std::max(frame.x, area.x);
  double height =
      std::min(frame.y + frame.height, area.y + area.height) - std::max(frame.y, area.y);
  return width >= kTrustedOverlapWidth && height >= kTrustedOverlapHeight;
}

bool usable_stored_frame(const windows::Frame& frame, const ScreenMetrics& metrics) {
  if (!windows::frame_values_valid(frame.x, frame.y, frame.width, frame.height)) return false;
  // With no monitors listed there is nothing to measure against, so valid numbers are enough.
  if (metrics.monitors.empty()) return true;
  return std::ranges::any_of(
      metrics.monitors, [&](const windows::Rect& area) { return overlaps_enough(frame, area); });
}

// Into [low, high]; a range that is empty starts at `low`.
double clamp_start(double value, double low, double high) {
  // std::clamp is undefined when low exceeds high, which happens when the window is larger than
  // its monitor.
  if (low > high) return low;
  return std::clamp(value, low, high);
}

void spawn_window_show(const shell::Window& window, const windows::Frame& target) {
  auto thread = shell::spawn_named_thread(
      {"window-show", 0}, [window, target] { window_show_thread_body(window, target); });
  if (thread) return;  // dropping the handle lets it run on its own
  // Without the thread nothing else would show the window, so it appears at once, even if its
  // frame has not settled yet.
  log::warn(log::kModeTarget, "[desktop] window show thread not started: {}", thread.error());
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

std::optional<WindowMode> current_window_mode(const shell::App& app) {
  auto state = app.try_state<WindowModeState>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  return state->mode;
}

ScreenMetrics window_screen_metrics(const shell::Window& window) {
  ScreenMetrics metrics;
  double scale = scale_of(window);
  auto outer = window.outer_size();
  auto inner = window.inner_size();
  if (outer && inner) {
    // The cast makes this a floating-point subtraction, so an inner size above the outer one gives
    // a negative value that is raised to 0. Outer 1016 and inner 1000 at scale 2 give 8.
    metrics.decoration.width =
        std::clamp((static_cast<double>(outer->width) - inner->width) / scale, 0.0, kDecorationMax);
    metrics.decoration.height = std::clamp(
        (static_cast<double>(outer->height) - inner->height) / scale, 0.0, kDecorationMax);
  }
  if (auto monitors = window.available_monitors()) {
    for (const auto& monitor : *monitors) metrics.monitors.push_back(logical_work_area(monitor));
  }
  // Each monitor query can fail or succeed with no monitor, so both are tested. The fallbacks run
  // from the current monitor to the primary, the first listed and last a fixed area, so work_area
  // always gets a value.
  if (auto current = window.current_monitor(); current && *current) {
    metrics.work_area = logical_work_area(**current);
  } else if (auto primary = window.primary_monitor(); primary && *primary) {
    metrics.work_area = logical_work_area(**primary);
  } else if (!metrics.monitors.empty()) {
    metrics.work_area = metrics.monitors.front();
  } else {
    metrics.work_area = kFallbackWorkArea;
  }
  return metrics;
}

// A 1920 by 1040 area at the origin without decoration gives 480 by 760 at (720, 140).
windows::Frame compute_sign_in_frame(const ScreenMetrics& metrics) {
  Size size = fitted_size(metrics.work_area, metrics.decoration, kSignInMax);
  auto [x, y] = centred(metrics.work_area, size, metrics.decoration);
  return windows::Frame{x, y, size.width, size.height, false};
}

AppFrame compute_app_frame(const ScreenMetrics& metrics,
                           const std::optional<windows::Frame>& stored) {
  const Size& d = metrics.decoration;
  if (!stored || !usable_stored_frame(*stored, metrics)) {
    Size size = fitted_size(metrics.work_area, d, kAppMax);
    auto [x, y] = centred(metrics.work_area, size, d);
    return AppFrame{x, y, size.width, size.height, false};
  }
  const windows::Frame& s = *stored;
  // The stored size excludes the decoration, so it is added here to choose the monitor by the
  // outer frame.
  std::optional<windows::Rect> picked = windows::pick_monitor_for_rect(
      windows::Rect{s.x, s.y, s.width + d.width, s.height + d.height}, metrics.monitors);
  if (s.maximized) {
    // A maximized frame only contributes its monitor; size and position are computed afresh.
    windows::Rect m = picked.value_or(metrics.work_area);
    windows::Rect inset{m.x, m.y, m.width - kMaximizedMargin, m.height - kMaximizedMargin};
    Size size = fitted_size(inset, d, kAppMax);
    // Centred in the full area, not the inset one, so the margin is split evenly: an area 1000
    // wide without decoration gives a width of 960, 20 from each side.
    auto [x, y] = centred(m, size, d);
    return AppFrame{x, y, size.width, size.height, true};
  }
  // No monitor to fit into: the stored position stays and the size is only raised to the minimum.
  if (!picked) {
    return AppFrame{s.x, s.y, std::max(s.width, kAppMin.width), std::max(s.height, kAppMin.height),
                    false};
  }
  const windows::Rect& m = *picked;
  // The minimum is applied last and wins over the monitor: on one 800 wide the window still
  // becomes 900 wide, and clamp_start then pins it to the left edge.
  Size size{std::max(std::min(s.width, std::max(m.width - d.width, 1.0)), kAppMin.width),
            std::max(std::min(s.height, std::max(m.height - d.height, 1.0)), kAppMin.height)};
  Size outer{size.width + d.width, size.height + d.height};
  // Moves the frame no further than needed: on a monitor from 0 to 1920, an outer width of 1000
  // turns a stored x of 1200 into 920.
  double x = clamp_start(s.x, m.x, m.x + m.width - outer.width);
  double y = clamp_start(s.y, m.y, m.y + m.height - outer.height);
  return AppFrame{x, y, size.width, size.height, false};
}

shell::Result<void> set_logical_size(const shell::Window& window, double width, double height) {
  double scale = scale_of(window);
  // Rounds to whole pixels and keeps at least 1, since a negative value would wrap in the unsigned
  // cast.
  return window.set_size(
      shell::PhysicalSize{static_cast<std::uint32_t>(std::max(std::lround(width * scale), 1L)),
                          static_cast<std::uint32_t>(std::max(std::lround(height * scale), 1L))});
}

shell::Result<void> set_logical_position(const shell::Window& window, double x, double y) {
  double scale = scale_of(window);
  // Signed and without a lower limit, because monitors left of or above the primary one have
  // negative coordinates.
  return window.set_position(
      shell::PhysicalPosition{static_cast<std::int32_t>(std::lround(x * scale)),
                              static_cast<std::int32_t>(std::lround(y * scale))});
}

std::optional<windows::Frame> apply_sign_in_frame(const shell::Window& window) {
  ScreenMetrics metrics = window_screen_metrics(window);
  windows::Frame frame = compute_sign_in_frame(metrics);
  auto applied = [&]() -> shell::Result<void> {
    // The minimum and the maximized state are lifted before sizing, because the app mode's 900 by
    // 600 minimum conflicts with a frame 480 wide. The first failure ends the sequence, and steps
    // already taken stay in effect.
    if (auto done = window.set_min_size(std::nullopt); !done) return done;
    if (auto done = window.unmaximize(); !done) return done;
    if (auto done = window.set_resizable(false); !done) return done;
    if (auto done = set_logical_size(window, frame.width, frame.height); !done) return done;
    return set_logical_position(window, frame.x, frame.y);
  }();
  if (!applied) {
    log::warn(log::kModeTarget, "[desktop] sign-in window frame failed: {}", applied.error());
    return std::nullopt;
  }
  return frame;
}

// Returns the frame only when it was applied at once; nullopt means that it failed or was left to
// the thread.
std::optional<windows::Frame> enter_sign_in_frame(const shell::App& app,
                                                  const shell::Window& window,
                                                  std::uint64_t generation) {
  auto fullscreen = window.is_fullscreen();
  // A failed full-screen query is treated as not being full screen.
  if (!fullscreen || !*fullscreen) return apply_sign_in_frame(window);
  // Leaving full screen resizes the window later; the frame waits until it has settled.
  (void)window.set_fullscreen(false);
  auto thread = shell::spawn_named_thread({"window-mode", 0}, [app, window, generation] {
    window_mode_thread_body(app, window, generation);
  });
  if (!thread) {
    log::warn(log::kModeTarget, "[desktop] window mode thread not started: {}", thread.error());
    return apply_sign_in_frame(window);
  }
  return std::nullopt;
}

void window_mode_thread_body(const shell::App& app, const shell::Window& window,
                             std::uint64_t generation) {
  shell::Clock& clock = app.clock();
  const auto started = clock.now();
  for (;;) {
    clock.sleep_for(kModePoll);
    std::optional<std::chrono::steady_clock::time_point> last_resize;
    if (auto state = app.try_state<WindowModeState>()) {
      std::lock_guard lock(state->mutex);
      last_resize = state->last_resize;
    }
    auto now = clock.now();
    // Ends the wait even if no resize was ever reported.
    if (now - started >= kModeLongest) break;
    // Only a resize since the start counts; an older stamp would already look quiet. After a last
    // resize at 300 ms the wait ends at the first poll from 550 ms on.
    if (last_resize && *last_resize >= started && now - *last_resize >= kModeQuiet) break;
  }
  (void)app.post_to_main([app, window, generation] {
    // Compared inside the posted job, because the mode can also change while the job is queued.
    std::uint64_t current = 0;
    if (auto state = app.try_state<WindowModeState>()) {
      std::lock_guard lock(state->mutex);
      current = state->generation;
    }
    // A mode change in between has made this frame stale.
    if (current == generation) (void)apply_sign_in_frame(window);
  });
}

// Keeps the window hidden until its geometry is within 2 units of the target in all four values. A
// timeout or unreadable geometry also ends the wait, and every way out leads to showing the
// window.
void window_show_thread_body(const shell::Window& window, const windows::Frame& target) {
  shell::Clock& clock = window.app().clock();
  const auto started = clock.now();
  for (;;) {
    if (clock.now() - started >= kShowLongest) break;
    auto frame = windows::window_geometry(window);
    if (!frame) break;
    if (std::fabs(frame->x - target.x) <= kShowTolerance &&
        std::fabs(frame->y - target.y) <= kShowTolerance &&
        std::fabs(frame->width - target.width) <= kShowTolerance &&
        std::fabs(frame->height - target.height) <= kShowTolerance)
      break;
    clock.sleep_for(kShowPoll);
  }
  (void)window.show();
  (void)window.set_focus();
}

void apply_window_mode(const shell::App& app, WindowMode mode) {
  auto state = app.try_state<WindowModeState>();
  if (!state) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state->mutex);
    // Repeating the current mode neither moves the window nor makes a pending frame stale.
    if (state->mode == mode) return;
    state->mode = mode;
    // Raised under the same lock as the mode, so a thread still waiting for an earlier change
    // finds a different number and drops its frame.
    generation = ++state->generation;
  }
  // The lock is released by now, so the calls below can reach code that takes the same mutex, such
  // as current_window_mode.
  log::info(log::kModeTarget, "[desktop] window mode: {}", window_mode_log_text(mode));
  store::update_store(app, [mode](store::Stored& document) { document.last_mode = mode; });

  if (auto main = windows::main_window(app)) {
    if (mode == WindowMode::Auth) {
      // Keep the app frame so that the next switch to the app mode restores it.
      store::remember_main_frame(app, *main);
      (void)enter_sign_in_frame(app, *main, generation);
      // A switch to sign-in brings a hidden window back; the app branch makes no such call.
      if (windows::is_main_window_hidden(app)) (void)windows::show_main_window(app);
    } else {
      AppFrame frame = compute_app_frame(window_screen_metrics(*main),
                                         store::read_store(*store::store_state(app)).main_frame);
      double scale = scale_of(*main);
      auto applied = [&]() -> shell::Result<void> {
        // Maximizing comes last, so the size and position set before it are what the window
        // returns to when unmaximized.
        if (auto done = main->set_resizable(true); !done) return done;
        shell::PhysicalSize minimum{
            static_cast<std::uint32_t>(std::lround(kAppMin.width * scale)),
            static_cast<std::uint32_t>(std::lround(kAppMin.height * scale))};
        if (auto done = main->set_min_size(minimum); !done) return done;
        if (auto done = set_logical_size(*main, frame.width, frame.height); !done) return done;
        if (auto done = set_logical_position(*main, frame.x, frame.y); !done) return done;
        if (frame.maximize) return main->maximize();
        return {};
      }();
      if (!applied)
        log::warn(log::kModeTarget, "[desktop] app window frame failed: {}", applied.error());
    }
  }
  // Runs even if the frame failed or there is no main window, since the mode itself has changed.
  windows::report_main_window_change(app);
}

shell::Result<void> apply_window_mode_at_start(const shell::App& app, const shell::Window& main) {
  store::Stored settings = store::read_store(*store::store_state(app));
  log::info(log::kModeTarget, "[desktop] window mode at start: {}",
            window_mode_log_text(settings.last_mode));
  auto state = std::make_shared<WindowModeState>();
  state->mode = settings.last_mode;
  // Has to precede enter_sign_in_frame, whose thread looks this state up for resize times and the
  // generation.
  app.manage(std::move(state));

  std::optional<windows::Frame> target;
  if (settings.last_mode == WindowMode::Auth) {
    // Saved only when none is stored, so an earlier app frame is not overwritten.
    if (!settings.main_frame) store::remember_main_frame(app, main);
    target = enter_sign_in_frame(app, main, 0);
  }
  // Set only when the sign-in frame was applied at once. In app mode, or when that frame failed or
  // is still pending, the window is shown straight away.
  if (target) {
    spawn_window_show(main, *target);
    return {};
  }
  if (auto shown = main.show(); !shown) return shown;
  return main.set_focus();
}

}  // namespace diver::mode
