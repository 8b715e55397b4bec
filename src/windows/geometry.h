// Rectangles and the main window's frame, and reading a window's frame in logical pixels.
//
// `window_geometry` gives the frame in the shape in which it is stored, compared and restored:
// outer top-left position and inner size, divided by the window's scale factor. It answers none
// rather than a frame that no screen could hold.
#pragma once

#include <optional>

#include "shell/app.h"

namespace diver::windows {

// x, y, width, height in one unit (physical pixels for the ball, logical for the main window).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// The main window's frame: outer top-left position, inner size, logical pixels.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool maximized = false;  // maximized or full screen
  bool operator==(const Frame&) const = default;
};

// Coordinates and sizes of a usable frame stay below this in absolute value.
inline constexpr double kFrameCoordinateLimit = 100000;

// Finite, below the limit in absolute value, and with a positive width and height.
bool frame_values_valid(double x, double y, double width, double height);

// The window's frame, or none when a query fails or the values are out of bounds. Any thread.
std::optional<Frame> window_geometry(const shell::Window& window);

}  // namespace diver::windows
