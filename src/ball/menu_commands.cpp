#include "ball/menu_commands.h"

#include <cmath>
#include <optional>

#include "ball/command_task.h"
#include "ball/motion.h"
#include "ball/ring_placement.h"
#include "ball/state.h"
#include "main_thread/window_guard.h"
#include "windows/windows.h"

namespace diver::ball {

namespace {

// The rectangle the ring is placed against: the stored frame, with the window put back on it
// when it stands elsewhere (tucked half beyond the edge); else where the window is.
std::optional<windows::Rect> ring_anchor(const shell::Window& ball_window,
                                         const std::optional<windows::Rect>& frame) {
  auto current = ball_window_rect(ball_window);
  if (!frame) return current;
  if (!current) return frame;
  const bool astray = std::fabs(current->x - frame->x) > kFrameTolerance ||
                      std::fabs(current->y - frame->y) > kFrameTolerance;
  if (!astray) return current;
  (void)ball_window.set_position(shell::PhysicalPosition{windows::to_window_coordinate(frame->x),
                                                         windows::to_window_coordinate(frame->y)});
  return frame;
}

void open_ring(const shell::App& app, Ball& ball) {
  auto ball_window = app.get_window(windows::kBallWindowLabel);
  auto ring_window = app.get_window(windows::kBallMenuWindowLabel);
  if (!ball_window || !ring_window) return;
  send_motion(ball, Stop{});
  std::optional<windows::Rect> frame;
  std::optional<store::BallEdge> edge;
  {
    auto record = lock_ball(ball);
    record->tuck.reset();
    record->last_hover = app.clock().now();
    frame = record->frame;
    edge = record->edge;
  }
  auto anchor = ring_anchor(*ball_window, frame);
  if (!anchor) return;
  auto area = windows::pick_monitor_for_rect(*anchor, windows::list_monitor_rects(*ball_window));
  if (!area) return;

  const RingPlacement ring = place_ring(*anchor, edge, *area, windows::window_scale(*ball_window));
  (void)windows::set_window_frame(*ring_window, ring.frame);
  (void)ring_window->show();
  (void)ring_window->set_focus();
  lock_ball(ball)->menu_open = true;
  emit_ball_menu(app, opening_payload(*anchor, ring, windows::window_scale(*ball_window)));
  broadcast_ball_state(app);
}

}  // namespace

void ball_toggle_menu_job(const shell::App& app, ToggleSource source) {
  if (source == ToggleSource::Ring) return close_ball_menu(app);
  auto ball = ball_state(app);
  bool open = false;
  std::optional<std::chrono::steady_clock::time_point> closed_at;
  {
    auto record = lock_ball(*ball);
    open = record->menu_open;
    closed_at = record->menu_closed_at;
  }
  if (open) return close_ball_menu(app);
  if (closed_at && app.clock().now() - *closed_at < kRingReopenGuard) return;
  open_ring(app, *ball);
}

void ball_menu_hidden_job(const shell::App& app) { hide_ball_menu_window(app); }

void ball_toggle_menu_command(shell::Invocation& invocation) {
  spawn_ball_command(invocation, main_thread::kBallWindows,
                     [](const shell::App& app, const shell::Webview& caller) {
                       const ToggleSource source = caller.label() == windows::kBallMenuWindowLabel
                                                       ? ToggleSource::Ring
                                                       : ToggleSource::Ball;
                       return job_outcome(main_thread::run_on_main_thread(
                           app, "ball_toggle_menu", [source](const shell::App& on_main) {
                             ball_toggle_menu_job(on_main, source);
                           }));
                     });
}

void ball_menu_hidden_command(shell::Invocation& invocation) {
  spawn_ball_command(
      invocation, main_thread::kBallMenuOnly, [](const shell::App& app, const shell::Webview&) {
        return job_outcome(
            main_thread::run_on_main_thread(app, "ball_menu_hidden", ball_menu_hidden_job));
      });
}

}  // namespace diver::ball
