// The unread mark drawn into a window icon where the taskbar has no overlay slot.
#include "shell/window_icon.h"

#include <gtest/gtest.h>

#include "badge/badge_overlay.h"
#include "shell/fake/fake_backend.h"

namespace diver::shell {
namespace {

IconImage filled(std::uint32_t size, std::array<std::uint8_t, 4> colour) {
  IconImage image{size, size, {}};
  for (std::uint32_t i = 0; i < size * size; ++i)
    image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
  return image;
}

IconImage badge_dot() {
  const auto pixels = badge::render_badge_overlay();
  return {32, 32, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
}

std::array<std::uint8_t, 4> pixel(const IconImage& icon, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &icon.rgba[(std::size_t{y} * icon.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIconMark, TheDotSitsOnTheBottomRightQuarterOfTheIcon) {
  const std::array<std::uint8_t, 4> blue{20, 90, 160, 255};
  for (std::uint32_t size : {16u, 32u, 64u, 256u}) {
    SCOPED_TRACE(size);
    const IconImage marked = mark_icon(filled(size, blue), badge_dot());
    ASSERT_EQ(marked.width, size);
    ASSERT_EQ(marked.rgba.size(), std::size_t{size} * size * 4);
    // Outside the quarter and in its transparent corner the icon shows as it was.
    EXPECT_EQ(pixel(marked, 0, 0), blue);
    EXPECT_EQ(pixel(marked, size / 2 - 1, size - 1), blue);
    EXPECT_EQ(pixel(marked, size / 2, size / 2), blue);
    // The middle of the quarter is the brown dot, still opaque.
    const std::uint32_t middle = size / 2 + size / 4;
    EXPECT_EQ(pixel(marked, middle, middle), (std::array<std::uint8_t, 4>{163, 106, 58, 255}));
  }
  // Over a transparent icon the dot keeps its own colour and alpha.
  const IconImage clear = mark_icon(filled(64, {0, 0, 0, 0}), badge_dot());
  EXPECT_EQ(pixel(clear, 48, 48), (std::array<std::uint8_t, 4>{163, 106, 58, 255}));
  EXPECT_EQ(pixel(clear, 10, 10)[3], 0);
  // Bytes that do not fill their size leave the icon alone.
  const IconImage broken{32, 32, std::vector<std::uint8_t>(10)};
  EXPECT_EQ(mark_icon(filled(32, blue), broken), filled(32, blue));
}

TEST(WindowIconMark, TheFakeOffersTheDefaultIconMarkedAndThenAsItWas) {
  FakeBackend fake;
  ASSERT_TRUE(fake.create_window(WindowOptions{.label = "main"}, WebviewSetup{}));
  EXPECT_TRUE(fake.window("main")->icons.empty());  // no default icon yet
  ASSERT_TRUE(fake.set_overlay_icon("main", badge_dot()));
  EXPECT_EQ(fake.window("main")->icons, std::vector<IconImage>{badge_dot()});

  const std::vector<IconImage> sizes = {filled(64, {1, 2, 3, 255}), filled(16, {4, 5, 6, 255})};
  fake.set_default_window_icon(sizes);
  EXPECT_EQ(fake.default_window_icon(), sizes);
  EXPECT_EQ(fake.window("main")->icons, (std::vector<IconImage>{mark_icon(sizes[0], badge_dot()),
                                                                mark_icon(sizes[1], badge_dot())}));
  ASSERT_TRUE(fake.set_overlay_icon("main", std::nullopt));
  EXPECT_EQ(fake.window("main")->icons, sizes);
}

}  // namespace
}  // namespace diver::shell
