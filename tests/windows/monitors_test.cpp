/*
 * Checks the geometry that places a rectangle on a monitor: choosing the area it belongs to,
 * moving it inside that area, and turning the result into integer window coordinates. Rectangles
 * are given as left, top, width and height.
 */
#include "windows/monitors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace diver::windows {
namespace {

TEST(BallMonitors, PicksTheMonitorOfARectangle) {
  const Rect left{0, 0, 1920, 1080};
  const Rect right{1920, 0, 1920, 1080};
  const Rect below{0, 2000, 100, 100};
  struct Case {
    const char* what;
    Rect rect;
    std::vector<Rect> areas;
    std::optional<Rect> picked;
  };
  // The centre decides first, and an area's right and bottom edges are outside it: 1876 + 44 =
  // 1920 belongs to the right monitor. If no area holds the centre, the largest overlap wins, as
  // 28 x 88 beats 10 x 88. With no overlap the nearest area wins. Ties go to the later area for
  // overlap but to the earlier for distance.
  const Case cases[] = {
      {"centre on the shared border belongs to the right one",
       {1876, 10, 88, 88},
       {left, right},
       right},
      {"centre inside the first", {100, 100, 88, 88}, {left, right}, left},
      {"equal overlaps: the later wins",
       {-44, -44, 88, 88},
       {Rect{-100, 0, 100, 100}, Rect{0, -100, 100, 100}},
       Rect{0, -100, 100, 100}},
      {"largest overlap",
       {-60, 10, 88, 88},
       {Rect{-100, 0, 50, 100}, Rect{0, 0, 100, 100}},
       Rect{0, 0, 100, 100}},
      {"outside all at equal distance: the earlier wins",
       {950, 3000, 100, 100},
       {Rect{0, 0, 1000, 1000}, Rect{1000, 0, 1000, 1000}},
       Rect{0, 0, 1000, 1000}},
      {"outside: the nearest", {0, 1800, 10, 10}, {left, below}, below},
      {"no areas", {0, 0, 10, 10}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_monitor_for_rect(c.rect, c.areas), c.picked) << c.what;
}

TEST(BallMonitors, ClampsARectangleIntoAnArea) {
  struct Case {
    Rect rect, area, clamped;
  };
  // The far limit is the area's end minus the size: 1040 - 88 = 952 and 1920 - 88 = 1832. An area
  // only 80 wide cannot hold 88, so the left edge stays at the area's start, 100, and the size is
  // kept.
  const Case cases[] = {
      {{10, 10, 88, 88}, {0, 0, 1920, 1040}, {10, 10, 88, 88}},
      {{-50, 2000, 88, 88}, {0, 0, 1920, 1040}, {0, 952, 88, 88}},
      {{1900, -5, 88, 88}, {0, 0, 1920, 1040}, {1832, 0, 88, 88}},
      {{500, 500, 88, 88}, {100, 0, 80, 1040}, {100, 500, 88, 88}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_rect_into_area(c.rect, c.area), c.clamped);
}

TEST(BallMonitors, WindowCoordinatesRoundHalfAwayAndClamp) {
  struct Case {
    double value;
    std::int32_t coordinate;
  };
  // Converting a double outside the integer's range is undefined in C++, so large values and
  // infinity must stop at the limits and NaN needs a value of its own, 0.
  const Case cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {2.49, 2},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(to_window_coordinate(c.value), c.coordinate) << c.value;
}

}  // namespace
}  // namespace diver::windows
