// The default window icon: taken from the program's icon resource at the large-icon size, every
// size kept for the window manager, and a warning instead of an icon when it cannot be read.
#include "context/app_icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include "context/app_context.h"
#include "support/temp_dir.h"

namespace diver::context {
namespace {

// A square PNG whose left half is red and right half blue, all opaque.
std::vector<std::uint8_t> halves_png(std::uint32_t size) {
  std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * size + x) * 4];
      const bool left = x < size / 2;
      p[0] = left ? 255 : 0;
      p[2] = left ? 0 : 255;
      p[3] = 255;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> png(bytes);
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &bytes, 0, pixels.data(), 0, nullptr));
  png.resize(bytes);
  return png;
}

std::array<std::uint8_t, 4> pixel(const Icon& icon, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &icon.rgba[(std::size_t{y} * icon.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultWindowIcon, IsTheProgramsIconWithEverySizeForTheWindowManager) {
  const AppContext context = build_app_context(PageTable{});
  ASSERT_TRUE(context.default_window_icon);
  const Icon& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  // A drawn tile with rounded corners: opaque inside, transparent in the corner.
  EXPECT_EQ(pixel(icon, 16, 4)[3], 255);
  EXPECT_EQ(pixel(icon, 0, 0)[3], 0);

  std::vector<std::uint32_t> sizes;
  for (const Icon& each : context.window_icons) {
    EXPECT_EQ(each.width, each.height);
    EXPECT_EQ(each.rgba.size(), std::size_t{each.width} * each.height * 4);
    sizes.push_back(each.width);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{256, 64, 48, 32, 24, 16}));
  EXPECT_EQ(context.window_icons[3], icon);
}

TEST(DefaultWindowIcon, TakesTheNearestLargerImageScaledAndAMetricBelowOneAs32) {
  const auto small = halves_png(16);
  const auto large = halves_png(64);
  const IconResourceImage resource[] = {{16, small}, {64, large}};
  struct Case {
    int width, height;
    std::uint32_t expected;
  };
  for (const Case& c : {Case{0, 0, 32}, Case{-1, 32, 32}, Case{16, 16, 16}, Case{48, 48, 48},
                        Case{100, 100, 100}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    auto icon = load_default_window_icon(resource, c.width, c.height);
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(icon->width, c.expected);
    EXPECT_EQ(icon->height, c.expected);
    // Scaling keeps the picture: red on the left, blue on the right, opaque.
    EXPECT_EQ(pixel(*icon, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*icon, c.expected - 1, c.expected - 1),
              (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  }
}

// The context is built before the log is set up: it carries the warning for the start sequence
// to write (the start's own test reads it in the log file).
TEST(DefaultWindowIcon, AnUnreadableResourceIsWarnedOfAndLeavesNoIcon) {
  const std::uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  const auto fine = halves_png(16);
  std::vector<std::string> messages;
  for (const auto& resource : {std::vector<IconResourceImage>{{32, garbage}},
                               std::vector<IconResourceImage>{{16, fine}, {32, garbage}},
                               std::vector<IconResourceImage>{}}) {
    const AppContext context = build_app_context(PageTable{}, resource);
    EXPECT_FALSE(context.default_window_icon);
    EXPECT_TRUE(context.window_icons.empty());
    ASSERT_EQ(context.warnings.size(), 1u);
    EXPECT_EQ(context.warnings[0].first, "zuvevu_ravud_desktop_lib::context");
    EXPECT_TRUE(context.warnings[0].second.starts_with(
        "failed to load the default window icon from the application icon resource: "))
        << context.warnings[0].second;
    messages.push_back(context.warnings[0].second);
  }
  EXPECT_TRUE(messages.back().ends_with("the icon resource holds no image")) << messages.back();
  EXPECT_TRUE(build_app_context(PageTable{}).warnings.empty());
}

}  // namespace
}  // namespace diver::context
