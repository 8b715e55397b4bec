/*
 * Reads a window's position, size and state, converts them to logical pixels and rejects unusable
 * values.
 */
#include "windows/geometry.h"

#include <cmath>

namespace diver::windows {

namespace {
bool in_bounds(double value) {
  return std::isfinite(value) && std::fabs(value) < kFrameCoordinateLimit;
}
}  // namespace

bool frame_values_valid(double x, double y, double width, double height) {
  return in_bounds(x) && in_bounds(y) && in_bounds(width) && in_bounds(height) && width > 0 &&
         height > 0;
}

std::optional<Frame> window_geometry(const shell::Window& window) {
  auto scale = window.scale_factor();
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!scale || !position || !size) return std::nullopt;
  // A failed query counts as not maximized; full screen is asked only when needed.
  auto maximized = window.is_maximized();
  bool is_maximized = maximized && *maximized;
  if (!is_maximized) {
    auto fullscreen = window.is_fullscreen();
    is_maximized = fullscreen && *fullscreen;
  }
  // At scale 1.5, a physical x of 300 becomes 200.
  Frame frame{position->x / *scale, position->y / *scale, size->width / *scale,
              size->height / *scale, is_maximized};
  // Also catches a zero scale, whose division yields infinity or no number.
  if (!frame_values_valid(frame.x, frame.y, frame.width, frame.height)) return std::nullopt;
  return frame;
}

}  // namespace diver::windows
