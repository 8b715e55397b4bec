// The program's own icon: the resource of PNGs compiled into it (drawn at build time by
// tools/draw_icon) and the default window icon taken from it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace diver::context {

// RGBA, 4 bytes per pixel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Icon&) const = default;
};

// One square image of the icon resource.
struct IconResourceImage {
  std::uint32_t size = 0;
  std::span<const std::uint8_t> png;
};

// The program's icon resource: 16, 24, 32, 48, 64 and 256 pixels, smallest first.
std::span<const IconResourceImage> program_icon_resource();

// X11 has no system metric for the large icon; 32 is what the Windows design asks at 100 %.
inline constexpr int kLargeIconMetric = 32;

// A PNG as RGBA; the decoder's text when it is not one.
[[nodiscard]] std::expected<Icon, std::string> decode_icon_png(std::span<const std::uint8_t> png);

// The icon at `width` x `height` (a value below 1 counts as 32): the resource's image of that
// size, else the nearest larger one (the largest when none is larger) scaled to it.
[[nodiscard]] std::expected<Icon, std::string> load_default_window_icon(
    std::span<const IconResourceImage> resource, int width, int height);

// Every image of the resource, largest first, for window managers that pick a size themselves;
// the first image that cannot be read fails the whole set.
[[nodiscard]] std::expected<std::vector<Icon>, std::string> load_window_icon_set(
    std::span<const IconResourceImage> resource);

}  // namespace diver::context
