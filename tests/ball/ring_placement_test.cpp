/*
 * Checks the geometry of the ring with plain rectangles, without any window. `place_ring` picks
 * the side the ring fans out to and a rectangle in physical pixels that stays inside the work
 * area; `opening_payload` turns that result into the logical numbers the page draws with.
 * `write_ball_menu_payload` gives them their JSON form.
 */
#include "ball/ring_placement.h"

#include <gtest/gtest.h>

namespace diver::ball {
namespace {

constexpr windows::Rect kArea{0, 0, 1920, 1040};

TEST(RingPlacement, DirectionSizeAndPlaceForEachSide) {
  struct Case {
    const char* what;
    windows::Rect ball;
    // Without an edge the side follows from the ball's centre against the centre line of the area.
    std::optional<store::BallEdge> edge;
    windows::Rect area;
    RingPlacement expected;
  };
  // The ring is 460 × 360 beside the ball and 720 × 340 above or below it, centred on the ball
  // across the fan. For the top edge x = 900 + 44 - 360 = 584; for the bottom edge y = 952 + 88 -
  // 340 = 700. Without an edge, a centre at 916 + 44 = 960 lies on the line and goes right, 961
  // goes left. Near the top, 10 + 44 - 180 = -126 is moved to 0. An area too small for the ring
  // cuts its size down: 460 becomes 300.
  const Case cases[] = {
      {"right edge: fans left, right edges aligned, centred on the orb",
       {1832, 400, 88, 88},
       store::BallEdge::Right,
       kArea,
       {RingDirection::Left, {1460, 264, 460, 360}}},
      {"left edge: fans right, left edges aligned",
       {0, 400, 88, 88},
       store::BallEdge::Left,
       kArea,
       {RingDirection::Right, {0, 264, 460, 360}}},
      {"top edge: fans down, top edges aligned",
       {900, 0, 88, 88},
       store::BallEdge::Top,
       kArea,
       {RingDirection::Down, {584, 0, 720, 340}}},
      {"bottom edge: fans up, bottom edges aligned",
       {900, 952, 88, 88},
       store::BallEdge::Bottom,
       kArea,
       {RingDirection::Up, {584, 700, 720, 340}}},
      {"no edge, centre on the centre line: right",
       {916, 400, 88, 88},
       std::nullopt,
       kArea,
       {RingDirection::Right, {916, 264, 460, 360}}},
      {"no edge, one pixel right of the centre line: left",
       {917, 400, 88, 88},
       std::nullopt,
       kArea,
       {RingDirection::Left, {545, 264, 460, 360}}},
      {"near the top: kept inside the area",
       {1832, 10, 88, 88},
       store::BallEdge::Right,
       kArea,
       {RingDirection::Left, {1460, 0, 460, 360}}},
      {"top edge near the corner: kept inside the area",
       {0, 0, 88, 88},
       store::BallEdge::Top,
       kArea,
       {RingDirection::Down, {0, 0, 720, 340}}},
      {"area narrower than the ring: its width and its left edge",
       {100, 400, 88, 88},
       store::BallEdge::Left,
       {100, 0, 300, 1040},
       {RingDirection::Right, {100, 264, 300, 360}}},
      {"area lower than the ring: its height and its top edge",
       {1832, 40, 88, 88},
       store::BallEdge::Right,
       {0, 20, 1920, 200},
       {RingDirection::Left, {1460, 20, 460, 200}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_ring(c.ball, c.edge, c.area, 1.0), c.expected) << c.what;
  }
}

// At 1.5 the ring is 690 × 540, so x = 2748 + 132 - 690 = 2190 and y = 600 + 66 - 270 = 396. The
// orb is (2814 - 2190) / 1.5 = 416 across, the same as at scale 1.
TEST(RingPlacement, ScalesInPhysicalPixelsAndReportsLogicalOnes) {
  const windows::Rect area{0, 0, 2880, 1560};
  const windows::Rect ball{2748, 600, 132, 132};
  auto ring = place_ring(ball, store::BallEdge::Right, area, 1.5);
  EXPECT_EQ(ring, (RingPlacement{RingDirection::Left, {2190, 396, 690, 540}}));
  EXPECT_EQ(opening_payload(ball, ring, 1.5), (BallMenuPayload{.open = true,
                                                               .direction = RingDirection::Left,
                                                               .orb_x = 416,
                                                               .orb_y = 180,
                                                               .width = 460,
                                                               .height = 360}));
}

TEST(RingPlacement, PayloadKeysInOrder) {
  // Whole numbers are written without a fraction, while 296.5 keeps its half.
  EXPECT_EQ(write_ball_menu_payload({.open = true,
                                     .direction = RingDirection::Up,
                                     .orb_x = 360,
                                     .orb_y = 296.5,
                                     .width = 720,
                                     .height = 340})
                .dump(),
            R"({"open":true,"direction":"up","orbX":360,"orbY":296.5,"width":720,"height":340})");
  // A default payload is the closed form: the direction is null and the keys all stay present.
  EXPECT_EQ(write_ball_menu_payload({}).dump(),
            R"({"open":false,"direction":null,"orbX":0,"orbY":0,"width":0,"height":0})");
}

}  // namespace
}  // namespace diver::ball
