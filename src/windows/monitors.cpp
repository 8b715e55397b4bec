/*
 * Turns the monitors of a window into rectangles and does the arithmetic for placing other
 * rectangles on them. A caller lists the areas, picks the one a rectangle belongs to, clamps the
 * rectangle into it and converts the result to integer coordinates. The functions keep no state,
 * and the areas and rectangles passed together must use the same unit.
 */
#include "windows/monitors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diver::windows {

namespace {

Rect work_area_of(const shell::Monitor& m) {
  return {static_cast<double>(m.work_area_position.x), static_cast<double>(m.work_area_position.y),
          static_cast<double>(m.work_area_size.width),
          static_cast<double>(m.work_area_size.height)};
}

Rect bounds_of(const shell::Monitor& m) {
  return {static_cast<double>(m.position.x), static_cast<double>(m.position.y),
          static_cast<double>(m.size.width), static_cast<double>(m.size.height)};
}

template <class F>
std::vector<Rect> monitor_rects(const shell::Window& window, F rect_of) {
  auto monitors = window.available_monitors();
  if (!monitors) return {};
  std::vector<Rect> rects;
  for (const auto& monitor : *monitors) {
    Rect r = rect_of(monitor);
    if (r.width > 0 && r.height > 0) rects.push_back(r);
  }
  return rects;
}

double clamp_axis(double value, double start, double length, double size) {
  // The furthest start at which the size still fits. In an area from 0 to 1920, a size of 400
  // gives 1520, so 1800 is pulled back to 1520; a size of 2000 gives -80, and the area's start is
  // used.
  const double upper = start + length - size;
  if (start > upper) return start;
  return std::min(std::max(value, start), upper);
}

}  // namespace

double window_scale(const shell::Window& window) {
  auto scale = window.scale_factor();
  // Keeps zero, negative and non-finite scales away from callers.
  if (!scale || !std::isfinite(*scale) || *scale <= 0) return 1.0;
  return *scale;
}

std::vector<Rect> list_monitor_rects(const shell::Window& window) {
  return monitor_rects(window, work_area_of);
}

std::vector<Rect> list_monitor_bounds(const shell::Window& window) {
  return monitor_rects(window, bounds_of);
}

bool rect_contains(const Rect& rect, double x, double y) {
  // Half-open ranges give a shared border to one monitor: with areas 0 to 1920 and 1920 to 3840, x
  // = 1920 belongs to the second.
  return rect.x <= x && x < rect.x + rect.width && rect.y <= y && y < rect.y + rect.height;
}

std::optional<Rect> pick_monitor_for_rect(const Rect& rect, const std::vector<Rect>& areas) {
  if (areas.empty()) return std::nullopt;
  const double cx = rect.x + 0.5 * rect.width;
  const double cy = rect.y + 0.5 * rect.height;
  for (const auto& area : areas) {
    if (rect_contains(area, cx, cy)) return area;
  }
  std::optional<Rect> best;
  double best_area = 0;
  for (const auto& area : areas) {
    const double w = std::min(rect.x + rect.width, area.x + area.width) - std::max(rect.x, area.x);
    const double h =
        std::min(rect.y + rect.height, area.y + area.height) - std::max(rect.y, area.y);
    // A negative extent means a gap and zero a mere touch. Two negative extents would multiply to
    // a positive area, so each is tested by itself.
    if (w <= 0 || h <= 0) continue;
    if (!best || w * h >= best_area) {
      best = area;
      best_area = w * h;
    }
  }
  if (best) return best;
  const Rect* nearest = nullptr;
  double nearest_distance = 0;
  for (const auto& area : areas) {
    // Zero while the centre lies within the area's span on this axis, else the gap to the nearer
    // edge: a centre at 2000 is 80 from an area ending at 1920.
    const double dx = std::max({cx - (area.x + area.width), area.x - cx, 0.0});
    const double dy = std::max({cy - (area.y + area.height), area.y - cy, 0.0});
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &area;
      nearest_distance = distance;
    }
  }
  // Set by the first pass of the loop, since an empty list returned early.
  return *nearest;
}

Rect clamp_rect_into_area(const Rect& rect, const Rect& area) {
  return {clamp_axis(rect.x, area.x, area.width, rect.width),
          clamp_axis(rect.y, area.y, area.height, rect.height), rect.width, rect.height};
}

std::int32_t to_window_coordinate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // Both limits are tested before the cast, because converting an out-of-range double to an
  // integer is undefined; infinities end here too.
  if (rounded <= kMin) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace diver::windows
