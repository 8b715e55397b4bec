// The rectangle operations the windows, the window modes and the ball share: the monitors' work
// areas, the monitor a rectangle belongs to, and keeping a rectangle inside an area. Physical
// pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/app.h"
#include "windows/geometry.h"

namespace diver::windows {

// The work areas of all monitors in the system's order, without empty ones; empty when the
// monitor query fails. The window only reaches the event loop.
std::vector<Rect> list_monitor_rects(const shell::Window& window);
// The full bounds of all monitors, without empty ones; empty when the query fails.
std::vector<Rect> list_monitor_bounds(const shell::Window& window);

// The first area holding the rectangle's centre (left and top borders inside); else the one
// with the largest overlap (the later of equals); else the nearest to the centre (the earlier
// of equals). None for an empty list.
std::optional<Rect> pick_monitor_for_rect(const Rect& rect, const std::vector<Rect>& areas);

// The rectangle moved into the area, size kept; along an axis where it does not fit, the
// area's start.
Rect clamp_rect_into_area(const Rect& rect, const Rect& area);

// Whether (x, y) lies inside: left and top borders in, right and bottom out.
bool rect_contains(const Rect& rect, double x, double y);

// The window's scale factor; 1 when it cannot be read or is no positive number.
double window_scale(const shell::Window& window);

// A window coordinate: rounded half away from zero, clamped to the signed 32-bit range, a
// non-number becoming 0.
std::int32_t to_window_coordinate(double value);

}  // namespace diver::windows
