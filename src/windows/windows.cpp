/*
 * Creates the ball's auxiliary windows, computes where a rectangle snaps to a work area, and moves
 * the main window between foreground, taskbar and ball. Geometry stays in doubles until a frame is
 * applied, where it is rounded and limited to the integer ranges of the shell. Showing and hiding
 * `main` both end with a report, so that the ball can follow the new state. The ball's switch is
 * read from the linked ball if there is one, otherwise from the store.
 */
#include "windows/windows.h"

#include <cmath>
#include <limits>

#include "mode/mode.h"
#include "navigation/navigation.h"
#include "store/store.h"
#include "windows/ball_link.h"
#include "windows/monitors.h"
#include "windows/web_process.h"

namespace diver::windows {

namespace {

// Half away from zero, into [low, high]; a value that is not a number becomes `fallback`.
template <class T>
T rounded_into(double value, double low, double high, T fallback) {
  // Must come before the clamp: comparisons with NaN are false, so the clamp would pass it
  // through, and converting NaN to an integer is undefined behaviour.
  if (std::isnan(value)) return fallback;
  // The limits must fit into T, because the cast relies on the clamp to stay in range. A width of
  // 0.4 rounds to 0 and is raised to the lower limit 1.
  return static_cast<T>(std::clamp(std::round(value), low, high));
}

}  // namespace

std::optional<shell::Window> main_window(const shell::App& app) {
  return app.get_window(kMainWindowLabel);
}

shell::Result<shell::Window> build_aux_window(const shell::App& app, std::string label,
                                              std::string page, double width, double height) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.url = shell::WebviewUrl::app(std::move(page));
  options.title = std::string(kProductTitle);
  options.width = width;
  options.height = height;
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  // Created hidden; the caller has to show the window itself.
  options.visible = false;
  options.decorations = false;
  options.transparent = true;
  options.focused = false;
  options.skip_taskbar = true;
  options.shadow = false;
  options.web_process_group = std::string(kAppPagesWebProcess);
  return app.create_window(std::move(options),
                           navigation::webview_hooks(navigation::WindowKind::AppPage));
}

EdgeSnap nearest_edge(const Rect& rect, const Rect& area) {
  Rect c = clamp_rect_into_area(rect, area);
  // Distances are measured from the centre of the clamped rectangle. In an area of 1000 x 800 at
  // the origin, a 100 x 100 rectangle at (850, 300) has its centre at (900, 350): left 900, right
  // 100, top 350, bottom 450. Right wins and x becomes 900.
  double cx = c.x + c.width * 0.5;
  double cy = c.y + c.height * 0.5;
  const std::pair<store::BallEdge, double> distances[] = {
      {store::BallEdge::Left, cx - area.x},
      {store::BallEdge::Right, (area.x + area.width) - cx},
      {store::BallEdge::Top, cy - area.y},
      {store::BallEdge::Bottom, (area.y + area.height) - cy},
  };
  auto best = distances[0];
  for (const auto& candidate : distances) {
    // A later edge wins only when strictly nearer, so ties keep the earlier edge.
    if (std::strong_order(candidate.second, best.second) < 0) best = candidate;
  }
  // Only the coordinate across the chosen edge changes; the other keeps its clamped value, so the
  // rectangle slides straight to the edge.
  switch (best.first) {
    case store::BallEdge::Left:
      c.x = area.x;
      break;
    case store::BallEdge::Right:
      c.x = area.x + area.width - c.width;
      break;
    case store::BallEdge::Top:
      c.y = area.y;
      break;
    case store::BallEdge::Bottom:
      c.y = area.y + area.height - c.height;
      break;
  }
  return EdgeSnap{c, best.first};
}

shell::Result<void> set_window_frame(const shell::Window& window, const Rect& frame) {
  constexpr double kMaxSize = std::numeric_limits<std::uint32_t>::max();
  constexpr double kMinCoordinate = std::numeric_limits<std::int32_t>::min();
  constexpr double kMaxCoordinate = std::numeric_limits<std::int32_t>::max();
  shell::PhysicalSize size{rounded_into<std::uint32_t>(frame.width, 1, kMaxSize, 1),
                           rounded_into<std::uint32_t>(frame.height, 1, kMaxSize, 1)};
  // A refused size ends the call before the position is touched.
  if (auto done = window.set_size(size); !done) return done;
  shell::PhysicalPosition position{
      rounded_into<std::int32_t>(frame.x, kMinCoordinate, kMaxCoordinate, 0),
      rounded_into<std::int32_t>(frame.y, kMinCoordinate, kMaxCoordinate, 0)};
  return window.set_position(position);
}

bool is_main_window_hidden(const shell::App& app) {
  auto main = app.get_window("main");
  if (!main) return false;
  if (main->is_minimized().value_or(false)) return true;
  return !main->is_visible().value_or(true);
}

std::optional<shell::Window> show_main_window(const shell::App& app) {
  auto main = main_window(app);
  if (!main) return std::nullopt;
  // Refusals change nothing for the caller: the window is as far forward as it can get.
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
  // Reported after the window calls, so the ball's visibility is judged by the state they left
  // behind.
  report_main_window_change(app);
  return main;
}

void show_main_window_task(const shell::App& app) { (void)show_main_window(app); }

void hide_main_window(const shell::App& app) {
  auto main = main_window(app);
  if (!main) return;
  bool ball_on = is_ball_enabled(app);
  bool app_mode = mode::current_window_mode(app) == mode::WindowMode::App;
  // Hidden, the window lives on behind the ball; without the ball it must stay reachable from
  // the taskbar.
  if (ball_on && app_mode) {
    (void)main->hide();
  } else {
    (void)main->minimize();
  }
  report_main_window_change(app);
}

bool is_ball_enabled(const shell::App& app) {
  if (auto link = app.try_state<BallLink>()) return link->enabled(app);
  return store::read_store(*store::store_state(app)).ball.enabled;
}

void apply_ball_enabled(const shell::App& app, bool enabled) {
  // Unlike the getter, this has no fallback to the store: without a linked ball there is nothing
  // to switch.
  app.state<BallLink>()->set_enabled(app, enabled);
}

}  // namespace diver::windows
