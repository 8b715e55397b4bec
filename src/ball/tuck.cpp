/*
 * Polls the cursor against the ball window and decides when the ball slides half out of sight and
 * when it comes back. Each pass reads the record, queries the window without the lock, then locks
 * again to update the hover flag and the idle timer. The decision is carried out after that second
 * lock is released, because tucking, untucking and broadcasting each lock the same non-recursive
 * mutex. Tucking leaves the stored frame alone, which is how untucking knows where to return.
 */
#include "ball/tuck.h"

#include "ball/motion.h"
#include "ball/state.h"
#include "logging/log.h"
#include "shell/thread.h"

namespace diver::ball {

namespace {

using log::kBallTarget;
// Multiplied by the window's scale factor before use: 6 physical pixels on each side at a scale of
// 1.5.
constexpr double kHoverMargin = 4.0;
constexpr double kProbeDistance = 2.0;

MotionSpeed speed_for(bool reduced_motion) {
  return reduced_motion ? MotionSpeed::Immediate : MotionSpeed::Animated;
}

// Slides the ball half beyond its edge, or marks it tucked in place when more screen lies
// beyond that edge.
void auto_tuck(const shell::App& app, Ball& ball) {
  auto window = app.get_window("ball");
  if (!window) return;
  std::optional<windows::Rect> frame;
  std::optional<store::BallEdge> edge;
  bool reduced_motion = false;
  {
    // Copied out so that the monitor queries below run without the ball's mutex.
    auto record = lock_ball(ball);
    frame = record->frame;
    edge = record->edge;
    reduced_motion = record->reduced_motion;
  }
  if (!frame || !edge) return;
  auto area = windows::pick_monitor_for_rect(*frame, windows::list_monitor_rects(*window));
  if (!area) return;
  const auto screens = windows::list_monitor_bounds(*window);

  // The probe starts at the ball's centre, and only the coordinate across the edge is replaced.
  // For an 88 by 88 frame at (1192, 270) docked right in an area 1280 wide from 0, the probe is
  // (1282, 314) and the tucked x is 1280 - 44 = 1236.
  double probe_x = frame->x + 0.5 * frame->width;
  double probe_y = frame->y + 0.5 * frame->height;
  Point tucked{frame->x, frame->y};
  switch (*edge) {
    case store::BallEdge::Left:
      probe_x = area->x - kProbeDistance;
      tucked.x = area->x - 0.5 * frame->width;
      break;
    case store::BallEdge::Right:
      probe_x = area->x + area->width + kProbeDistance;
      tucked.x = area->x + area->width - 0.5 * frame->width;
      break;
    case store::BallEdge::Top:
      probe_y = area->y - kProbeDistance;
      tucked.y = area->y - 0.5 * frame->height;
      break;
    case store::BallEdge::Bottom:
      probe_y = area->y + area->height + kProbeDistance;
      tucked.y = area->y + area->height - 0.5 * frame->height;
      break;
  }
  // A screen under the probe would show the half that is meant to disappear, so the ball then
  // stays where it is.
  bool screen_beyond = false;
  for (const auto& screen : screens) {
    if (windows::rect_contains(screen, probe_x, probe_y)) screen_beyond = true;
  }
  const TuckState tuck = screen_beyond ? TuckState::TuckedInside : TuckState::Tucked;
  // The temporary guard unlocks at the end of this statement, before the motion command and the
  // broadcast.
  lock_ball(ball)->tuck = tuck;
  if (tuck == TuckState::Tucked)
    send_motion(ball, MoveTo{tucked.x, tucked.y, speed_for(reduced_motion)});
  broadcast_ball_state(app);
}

}  // namespace

void untuck_ball(const shell::App& app) {
  auto ball = ball_state(app);
  std::optional<TuckState> old;
  std::optional<windows::Rect> frame;
  bool reduced_motion = false;
  {
    auto record = lock_ball(*ball);
    old = record->tuck;
    record->tuck.reset();
    // Restarted even when there was no tuck, so a full idle period has to pass before the next
    // one.
    record->last_hover = app.clock().now();
    frame = record->frame;
    reduced_motion = record->reduced_motion;
  }
  if (!old) return;
  // A ball tucked inside was never moved, so clearing its state is enough.
  if (old == TuckState::Tucked && frame)
    send_motion(*ball, MoveTo{frame->x, frame->y, speed_for(reduced_motion)});
  broadcast_ball_state(app);
}

void ball_watch_pass(const shell::App& app) {
  auto ball = app.try_state<Ball>();
  if (!ball) return;
  bool busy = false;
  {
    auto record = lock_ball(*ball);
    if (!record->visible) return;
    busy = record->drag_origin.has_value() || record->menu_open;
  }
  auto window = app.get_window("ball");
  if (!window) return;
  auto rect = ball_window_rect(*window);
  auto cursor = window->cursor_position();
  if (!rect || !cursor) return;
  auto scale = window->scale_factor();
  const double margin = kHoverMargin * (scale ? *scale : 1.0);
  // Grown on all sides: at scale 1.5 an 88 by 88 window at (100, 200) becomes 100 by 100 at (94,
  // 194).
  const windows::Rect grown{rect->x - margin, rect->y - margin, rect->width + 2 * margin,
                            rect->height + 2 * margin};
  const bool hovered =
      windows::rect_contains(grown, static_cast<double>(cursor->x), static_cast<double>(cursor->y));

  bool changed = false;
  bool untuck = false;
  bool tuck = false;
  {
    auto record = lock_ball(*ball);
    const auto now = app.clock().now();
    changed = hovered != record->hovered;
    record->hovered = hovered;
    // A drag or an open menu counts as hovering, so the idle time starts when it ends.
    if (hovered || busy) record->last_hover = now;
    // A last hover that is not earlier than now counts as no idle time instead of a negative one.
    const auto idle = now > record->last_hover ? now - record->last_hover
                                               : std::chrono::steady_clock::duration::zero();
    // A hovered, tucked ball that is busy stays as it is; a later pass untucks it once the drag or
    // menu is over.
    if (hovered && record->tuck) {
      untuck = !busy;
    } else {
      tuck = !hovered && !busy && idle >= kAutoTuckIdle && !record->tuck && record->peek &&
             record->edge.has_value();
    }
  }
  if (untuck) untuck_ball(app);
  if (tuck) auto_tuck(app, *ball);
  if (changed) broadcast_ball_state(app);
}

void spawn_ball_watch_thread(const shell::App& app) {
  auto thread = shell::spawn_named_thread({.name = "ball-watch"}, [app] {
    // Ends once the application has let go of `Ball` (it never does while the program runs).
    while (app.try_state<Ball>()) {
      app.clock().sleep_for(kBallWatchPeriod);
      ball_watch_pass(app);
    }
  });
  if (!thread) log::error(kBallTarget, "[desktop] ball watcher not started: {}", thread.error());
}

}  // namespace diver::ball
