// Where the quick-action ring opens: its direction from the orb, its window frame beside the
// ball, and where the orb lies inside that window. A ball docked at the top or bottom fans the
// ring out down or up; one at a side fans it towards the middle of its screen. Pure.
#pragma once

#include <optional>

#include "ball/ball_menu.h"
#include "store/ball_types.h"
#include "windows/geometry.h"

namespace diver::ball {

// Ring sizes before scaling, logical pixels.
inline constexpr double kSideRingWidth = 460;
inline constexpr double kSideRingHeight = 360;
inline constexpr double kEdgeRingWidth = 720;
inline constexpr double kEdgeRingHeight = 340;

struct RingPlacement {
  RingDirection direction = RingDirection::Right;
  windows::Rect frame;  // physical pixels, inside the work area
  bool operator==(const RingPlacement&) const = default;
};

// The ring for a ball at `ball` docked at `edge`, on the work area `area` (physical pixels),
// sized by the ball window's `scale`. The ring never grows beyond the work area.
RingPlacement place_ring(const windows::Rect& ball, std::optional<store::BallEdge> edge,
                         const windows::Rect& area, double scale);

// The opening message: the orb's centre relative to the ring's top-left corner and the ring's
// size, in logical pixels of `scale`.
BallMenuPayload opening_payload(const windows::Rect& ball, const RingPlacement& ring, double scale);

}  // namespace diver::ball
