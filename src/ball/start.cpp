/*
 * Brings the ball up from its stored settings. It registers the ball's state, builds the ball
 * window, docks it at a screen edge and records the resulting frame, then builds the ring window
 * and starts the motion thread, the window handlers and the other threads. The order matters:
 * later steps use the state and windows made by earlier ones. The first failed window step ends
 * the start and its error is returned.
 */
#include "ball/start.h"

#include <cmath>

#include "ball/motion.h"
#include "ball/shell_link.h"
#include "store/store.h"

namespace diver::ball {

namespace {

double clamp_into(double value, double lo, double hi) {
  // An area smaller than the ball gives an inverted range; the start of the area then wins, so 0
  // to -20 answers 0.
  if (lo > hi) return lo;
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

// A NaN would pass both comparisons in `clamp_into` and come out unchanged, so such frames are
// refused beforehand.
bool usable(const windows::Rect& frame) {
  return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
         std::isfinite(frame.height) && frame.width > 0 && frame.height > 0;
}

std::optional<windows::Rect> primary_work_area(const shell::Window& window) {
  auto primary = window.primary_monitor();
  // Empty in two ways: the query failed, or it found no primary monitor.
  if (!primary || !*primary) return std::nullopt;
  const auto& m = **primary;
  return windows::Rect{
      static_cast<double>(m.work_area_position.x), static_cast<double>(m.work_area_position.y),
      static_cast<double>(m.work_area_size.width), static_cast<double>(m.work_area_size.height)};
}

BallRecord record_from(const store::Persisted& stored, std::chrono::steady_clock::time_point now) {
  BallRecord record;
  record.frame = stored.frame;
  record.actions = stored.actions;
  record.enabled = stored.enabled;
  record.always_on_top = stored.always_on_top;
  record.peek = stored.peek;
  record.badge = stored.badge;
  record.edge = stored.edge;
  // The hover time is not part of the stored settings, so it begins at the start time.
  record.last_hover = now;
  return record;
}

}  // namespace

windows::EdgeSnap initial_ball_frame(const std::optional<windows::Rect>& stored,
                                     std::optional<store::BallEdge> edge, double width,
                                     double height, const std::vector<windows::Rect>& areas,
                                     const std::optional<windows::Rect>& primary) {
  // Used when there is no usable stored frame or no monitor is picked for it: the primary area,
  // else the first listed, else a fixed one.
  const windows::Rect fallback = primary          ? *primary
                                 : !areas.empty() ? areas.front()
                                                  : kFallbackBallArea;
  if (stored && usable(*stored)) {
    // Only the stored position is used; the size comes from the caller, which works it out for the
    // present scale.
    const windows::Rect r{stored->x, stored->y, width, height};
    const windows::Rect area = windows::pick_monitor_for_rect(r, areas).value_or(fallback);
    if (!edge) return windows::nearest_edge(r, area);
    // A stored edge fixes one coordinate, and the stored position gives the other, clamped to the
    // area. In a 1920 × 1040 area at the origin, a 64 px ball stored at (500, 1200) with the right
    // edge lands at (1856, 976).
    const double x = clamp_into(stored->x, area.x, area.x + area.width - width);
    const double y = clamp_into(stored->y, area.y, area.y + area.height - height);
    switch (*edge) {
      case store::BallEdge::Left:
        return {windows::Rect{area.x, y, width, height}, *edge};
      case store::BallEdge::Right:
        return {windows::Rect{area.x + area.width - width, y, width, height}, *edge};
      case store::BallEdge::Top:
        return {windows::Rect{x, area.y, width, height}, *edge};
      case store::BallEdge::Bottom:
        return {windows::Rect{x, area.y + area.height - height, width, height}, *edge};
    }
  }
  // A ball without a usable frame starts at the right edge; in an area narrower than the ball it
  // starts at the area's left side instead.
  const double x = std::max(fallback.x + fallback.width - width, fallback.x);
  const double y = clamp_into(fallback.y + kBallStartFraction * fallback.height, fallback.y,
                              fallback.y + fallback.height - height);
  return {windows::Rect{x, y, width, height}, store::BallEdge::Right};
}

shell::Result<void> start_floating_ball(const shell::App& app) {
  const store::Persisted stored = store::read_store(*store::store_state(app)).ball;
  // Registered once, before any ball window or thread: a second start is a fault of the
  // caller, reported like every second registration.
  register_ball(app, std::make_shared<Ball>(record_from(stored, app.clock().now())));
  auto ball = ball_state(app);

  auto window = windows::build_aux_window(app, std::string(windows::kBallWindowLabel), "ball.html",
                                          kBallWindowSize, kBallWindowSize);
  if (!window) return std::unexpected(window.error());
  if (auto done = window->set_focusable(false); !done) return done;
  if (auto done = window->set_always_on_top(stored.always_on_top); !done) return done;

  const auto areas = windows::list_monitor_rects(*window);
  // Monitor areas and frames are in physical pixels, so the logical ball size is scaled first; a
  // failed scale query counts as 1.
  const double scale = window->scale_factor().value_or(1.0);
  const double size = kBallWindowSize * scale;
  const windows::EdgeSnap placed =
      initial_ball_frame(stored.frame, stored.edge, size, size, areas, primary_work_area(*window));
  if (auto done = windows::set_window_frame(*window, placed.rect); !done) return done;
  {
    // Written only after the window took the frame, and under one lock, so no reader holding the
    // lock sees the new frame with the old edge.
    auto record = lock_ball(*ball);
    record->frame = placed.rect;
    record->edge = placed.edge;
  }

  auto menu = windows::build_aux_window(app, std::string(windows::kBallMenuWindowLabel),
                                        "ball-menu.html", kBallMenuWidth, kBallMenuHeight);
  if (!menu) return std::unexpected(menu.error());

  (void)ball->motion.set(spawn_ball_motion_thread(*window, app));
  // Handlers and the remaining threads come last, when both windows, the recorded frame and the
  // motion sender are in place.
  register_ball_window_handler(*window);
  register_ball_menu_window_handler(*menu, app);
  spawn_ball_watch_thread(app);
  spawn_ball_follow_thread(app);
  post_apply_ball_visibility(app);
  return {};
}

}  // namespace diver::ball
