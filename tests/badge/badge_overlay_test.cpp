#include "badge/badge_overlay.h"

#include <gtest/gtest.h>

namespace diver::badge {
namespace {

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel at(const std::array<std::uint8_t, kBadgeOverlayBytes>& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * kBadgeOverlaySize + x) * 4;
  return {image[i], image[i + 1], image[i + 2], image[i + 3]};
}

constexpr Pixel kBrown{163, 106, 58, 255};

TEST(BadgeOverlay, PixelsOfTheDotAndItsRing) {
  const auto image = render_badge_overlay();
  struct Case {
    int x, y;
    Pixel expected;
  };
  const Case cases[] = {
      {15, 15, kBrown},
      {4, 15, kBrown},                // d = 11.51
      {3, 15, {255, 255, 255, 255}},  // d = 12.51
      {1, 15, {255, 255, 255, 252}},  // d = 14.509
      {0, 15, {255, 255, 255, 0}},    // d = 15.508
      {5, 5, {255, 255, 255, 165}},   // d = 14.849
      {0, 0, {255, 255, 255, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(at(image, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(BadgeOverlay, CountsOfEachKindAndBothSymmetries) {
  const auto image = render_badge_overlay();
  int brown = 0, white_opaque = 0, white_partial = 0, transparent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Pixel p = at(image, x, y);
      if (p.a == 0) {
        ++transparent;
      } else if (p == kBrown) {
        ++brown;
      } else if (p.r == 255 && p.g == 255 && p.b == 255) {
        ++(p.a == 255 ? white_opaque : white_partial);
      }
      EXPECT_EQ(p, at(image, 31 - x, y));
      EXPECT_EQ(p, at(image, x, 31 - y));
    }
  }
  EXPECT_EQ(brown, 484);
  EXPECT_EQ(white_opaque, 164);
  EXPECT_EQ(white_partial, 92);
  EXPECT_EQ(transparent, 284);
}

TEST(BadgeOverlay, AnIconNeedsExactlyItsBytes) {
  const auto image = render_badge_overlay();
  auto icon = make_window_icon(image.data(), image.size(), 32, 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32U);
  EXPECT_EQ(icon->rgba.size(), 4096U);
  EXPECT_FALSE(make_window_icon(image.data(), image.size(), 32, 31));
  EXPECT_FALSE(make_window_icon(image.data(), 0, 0, 0));
}

}  // namespace
}  // namespace diver::badge
