#include "ball/drag_commands.h"

#include <cmath>
#include <optional>
#include <utility>

#include "ball/command_task.h"
#include "ball/motion.h"
#include "ball/state.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "store/store.h"
#include "windows/windows.h"

namespace diver::ball {

namespace {

bool delta_valid(double value) {
  return std::isfinite(value) && std::fabs(value) < kDragDeltaLimit;
}

// The window's place with the pointer's travel since the press, read natively: unlike the page's
// own reckoning it does not depend on where the moving window is believed to stand. None when
// the press or the pointer cannot be read.
std::optional<shell::PhysicalPosition> carried_by_pointer(
    const shell::Window& window, const windows::Rect& origin,
    const std::optional<shell::PhysicalPosition>& press) {
  if (!press) return std::nullopt;
  auto cursor = window.cursor_position();
  if (!cursor) return std::nullopt;
  return shell::PhysicalPosition{
      windows::to_window_coordinate(origin.x + (static_cast<double>(cursor->x) - press->x)),
      windows::to_window_coordinate(origin.y + (static_cast<double>(cursor->y) - press->y))};
}

}  // namespace

std::expected<void, std::string> check_drag_delta(double dx, double dy) {
  if (!delta_valid(dx) || !delta_valid(dy)) return std::unexpected(std::string(kInvalidDelta));
  return {};
}

void ball_drag_start_job(const shell::App& app) {
  auto window = app.get_window(windows::kBallWindowLabel);
  if (!window) return;
  auto ball = ball_state(app);
  send_motion(*ball, Stop{});
  close_ball_menu(app);
  auto origin = ball_window_rect(*window);
  auto press = window->held_press_position();
  {
    auto record = lock_ball(*ball);
    record->drag_origin = origin;
    record->drag_press = press ? std::optional(*press) : std::nullopt;
    record->drag_placed.reset();
    record->tuck.reset();
  }
  broadcast_ball_state(app);
}

void ball_drag_move_job(const shell::App& app, double dx, double dy) {
  auto window = app.get_window(windows::kBallWindowLabel);
  if (!window) return;
  auto ball = ball_state(app);
  std::optional<windows::Rect> origin;
  std::optional<shell::PhysicalPosition> press;
  {
    auto record = lock_ball(*ball);
    origin = record->drag_origin;
    press = record->drag_press;
  }
  if (!origin) return;
  auto at = carried_by_pointer(*window, *origin, press);
  if (!at) {
    const double scale = windows::window_scale(*window);
    at = shell::PhysicalPosition{windows::to_window_coordinate(origin->x + dx * scale),
                                 windows::to_window_coordinate(origin->y + dy * scale)};
  }
  lock_ball(*ball)->drag_placed = at;
  (void)window->set_position(*at);
}

void ball_drag_end_job(const shell::App& app) {
  auto window = app.get_window(windows::kBallWindowLabel);
  if (!window) return;
  auto ball = ball_state(app);
  std::optional<windows::Rect> origin;
  std::optional<shell::PhysicalPosition> press;
  std::optional<shell::PhysicalPosition> placed;
  {
    auto record = lock_ball(*ball);
    origin = std::exchange(record->drag_origin, std::nullopt);
    press = std::exchange(record->drag_press, std::nullopt);
    placed = std::exchange(record->drag_placed, std::nullopt);
  }
  auto dropped = ball_window_rect(*window);
  if (!dropped) return;
  // Snapped from where the drag put the ball: under a window manager the rectangle read back may
  // still be that of an earlier move.
  auto at = origin ? carried_by_pointer(*window, *origin, press) : std::nullopt;
  if (!at) at = placed;
  if (at) {
    (void)window->set_position(*at);
    dropped->x = at->x;
    dropped->y = at->y;
  }
  auto area = windows::pick_monitor_for_rect(*dropped, windows::list_monitor_rects(*window));
  if (!area) return;
  const windows::EdgeSnap snap = windows::nearest_edge(*dropped, *area);
  bool reduced_motion = false;
  {
    auto record = lock_ball(*ball);
    record->frame = snap.rect;
    record->edge = snap.edge;
    record->last_hover = app.clock().now();
    reduced_motion = record->reduced_motion;
  }
  send_motion(*ball, MoveTo{snap.rect.x, snap.rect.y,
                            reduced_motion ? MotionSpeed::Immediate : MotionSpeed::Animated});
  save_ball_settings(app);
  broadcast_ball_state(app);
}

void ball_drag_start_command(shell::Invocation& invocation) {
  spawn_ball_command(
      invocation, main_thread::kBallOnly, [](const shell::App& app, const shell::Webview&) {
        return job_outcome(
            main_thread::run_on_main_thread(app, "ball_drag_start", ball_drag_start_job));
      });
}

void ball_drag_move_command(shell::Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  auto dx = args.number("dx");
  if (!dx) return invocation.responder.reject(dx.error());
  auto dy = args.number("dy");
  if (!dy) return invocation.responder.reject(dy.error());
  spawn_ball_command(
      invocation, main_thread::kBallOnly,
      [dx = *dx, dy = *dy](const shell::App& app,
                           const shell::Webview&) -> std::expected<void, std::string> {
        if (auto valid = check_drag_delta(dx, dy); !valid) return valid;
        return job_outcome(main_thread::run_on_main_thread(
            app, "ball_drag_move",
            [dx, dy](const shell::App& on_main) { ball_drag_move_job(on_main, dx, dy); }));
      });
}

void ball_drag_end_command(shell::Invocation& invocation) {
  spawn_ball_command(
      invocation, main_thread::kBallOnly, [](const shell::App& app, const shell::Webview&) {
        return job_outcome(
            main_thread::run_on_main_thread(app, "ball_drag_end", ball_drag_end_job));
      });
}

}  // namespace diver::ball
