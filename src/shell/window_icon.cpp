/*
 * Draws one icon onto another for window systems that need the mark inside the icon itself. Both
 * images are checked first, then each target pixel gathers the area of the mark that lies under
 * it, averages that and blends it over the icon. The averaging works in premultiplied alpha and
 * the result is divided back to straight alpha before it is stored.
 */
#include "shell/window_icon.h"

#include <algorithm>
#include <cstddef>

namespace diver::shell {
namespace {

// The product starts in std::size_t, so it is not cut to 32 bits where size_t is wider. Later
// indexing relies on this check for its bounds.
bool well_formed(const IconImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

}  // namespace

IconImage mark_icon(const IconImage& icon, const IconImage& mark) {
  if (!well_formed(icon) || !well_formed(mark)) return icon;
  IconImage out = icon;
  // At least one pixel, so a 1-pixel-wide icon still gets a mark and the division for `sx` has no
  // zero divisor. A 33-wide icon gives a 16-wide mark starting at column 17.
  const std::uint32_t mark_width = std::max<std::uint32_t>(1, icon.width / 2);
  const std::uint32_t mark_height = std::max<std::uint32_t>(1, icon.height / 2);
  const std::uint32_t left = icon.width - mark_width;
  const std::uint32_t top = icon.height - mark_height;
  const double sx = static_cast<double>(mark.width) / mark_width;
  const double sy = static_cast<double>(mark.height) / mark_height;
  for (std::uint32_t y = 0; y < mark_height; ++y) {
    // Target row y covers source rows y0 to y1. With a 64-high mark drawn 16 high, `sy` is 4 and
    // row 1 covers 4 to 8.
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (std::uint32_t x = 0; x < mark_width; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      // The mark's pixels under this one, averaged by area in premultiplied alpha.
      double r = 0, g = 0, b = 0, a = 0, weight = 0;
      for (auto my = static_cast<std::uint32_t>(y0); my < mark.height && my < y1; ++my) {
        const double wy = std::min<double>(my + 1, y1) - std::max<double>(my, y0);
        for (auto mx = static_cast<std::uint32_t>(x0); mx < mark.width && mx < x1; ++mx) {
          // The overlap of source pixel and target pixel, which may be a fraction: when 8 columns
          // are stretched to 16, target column 1 covers 0.5 to 1 of source column 0.
          const double w = wy * (std::min<double>(mx + 1, x1) - std::max<double>(mx, x0));
          const std::uint8_t* p = &mark.rgba[(std::size_t{my} * mark.width + mx) * 4];
          const double pa = p[3] / 255.0;
          r += w * p[0] / 255.0 * pa;
          g += w * p[1] / 255.0 * pa;
          b += w * p[2] / 255.0 * pa;
          a += w * pa;
          weight += w;
        }
      }
      // Without any overlap there is nothing to average, and the division below would be by zero.
      if (weight <= 0) continue;
      r /= weight, g /= weight, b /= weight, a /= weight;
      std::uint8_t* d = &out.rgba[(std::size_t{top + y} * icon.width + left + x) * 4];
      const double da = d[3] / 255.0;
      const double oa = a + da * (1 - a);
      const auto channel = [&](double top_value, std::uint8_t below) {
        if (oa <= 0) return std::uint8_t{0};
        // `top_value` already carries its alpha, so only the lower pixel is weighted here. With a
        // = 0.5 over an opaque pixel, `oa` is 1 and half of the old colour remains.
        const double value = (top_value + below / 255.0 * da * (1 - a)) / oa;
        return static_cast<std::uint8_t>(std::clamp(value * 255 + 0.5, 0.0, 255.0));
      };
      d[0] = channel(r, d[0]);
      d[1] = channel(g, d[1]);
      d[2] = channel(b, d[2]);
      d[3] = static_cast<std::uint8_t>(std::clamp(oa * 255 + 0.5, 0.0, 255.0));
    }
  }
  return out;
}

}  // namespace diver::shell
