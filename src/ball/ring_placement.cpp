/*
 * Computes the ring window's frame and the message its page opens with, by arithmetic alone.
 * `place_ring` picks a direction, scales and caps the size, lines the ring up with the ball and
 * pushes it into the work area. `opening_payload` then measures the orb from that final frame, so
 * any push is accounted for.
 */
#include "ball/ring_placement.h"

#include <algorithm>

namespace diver::ball {

namespace {

// Into [low, high]; an area narrower than the ring keeps the ring at its start.
double clamp_into(double value, double low, double high) {
  return std::max(low, std::min(value, high));
}

}  // namespace

RingPlacement place_ring(const windows::Rect& ball, std::optional<store::BallEdge> edge,
                         const windows::Rect& area, double scale) {
  const double cx = ball.x + 0.5 * ball.width;
  const double cy = ball.y + 0.5 * ball.height;
  RingDirection direction = RingDirection::Right;
  double wanted_width = kSideRingWidth * scale;
  double wanted_height = kSideRingHeight * scale;
  if (edge == store::BallEdge::Top || edge == store::BallEdge::Bottom) {
    direction = edge == store::BallEdge::Top ? RingDirection::Down : RingDirection::Up;
    wanted_width = kEdgeRingWidth * scale;
    wanted_height = kEdgeRingHeight * scale;
  } else if (cx > area.x + 0.5 * area.width) {
    // Only the ball's centre decides here, even when a side edge is given; a centre exactly in the
    // middle opens to the right.
    direction = RingDirection::Left;
  }
  const double w = std::min(wanted_width, area.width);
  const double h = std::min(wanted_height, area.height);

  double x = 0;
  double y = 0;
  switch (direction) {
    case RingDirection::Left:
      // The ring covers the ball, sharing its outer edge. At scale 1, an 80 px ball at x = 1840
      // gives x = 1840 + 80 - 460 = 1460, and the orb's centre lies 420 px into the ring.
      x = ball.x + ball.width - w;
      y = cy - 0.5 * h;
      break;
    case RingDirection::Right:
      x = ball.x;
      y = cy - 0.5 * h;
      break;
    case RingDirection::Up:
      x = cx - 0.5 * w;
      y = ball.y + ball.height - h;
      break;
    case RingDirection::Down:
      x = cx - 0.5 * w;
      y = ball.y;
      break;
  }
  x = clamp_into(x, area.x, area.x + area.width - w);
  // With the ball's centre at y = 60, a 360 px side ring would start at -120; it is moved to 0,
  // and the orb then sits at 60 instead of 180.
  y = clamp_into(y, area.y, area.y + area.height - h);
  return RingPlacement{direction, windows::Rect{x, y, w, h}};
}

BallMenuPayload opening_payload(const windows::Rect& ball, const RingPlacement& ring,
                                double scale) {
  const double cx = ball.x + 0.5 * ball.width;
  const double cy = ball.y + 0.5 * ball.height;
  return BallMenuPayload{
      .open = true,
      .direction = ring.direction,
      .orb_x = (cx - ring.frame.x) / scale,
      .orb_y = (cy - ring.frame.y) / scale,
      .width = ring.frame.width / scale,
      .height = ring.frame.height / scale,
  };
}

}  // namespace diver::ball
