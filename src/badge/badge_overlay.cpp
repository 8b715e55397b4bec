#include "badge/badge_overlay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace diver::badge {

namespace {

constexpr double kCentre = 15.5;
constexpr double kDotRadius = 12.5;
constexpr double kOuterRadius = 15.5;  // the ring fades out over its last pixel

}  // namespace

std::array<std::uint8_t, kBadgeOverlayBytes> render_badge_overlay() {
  std::array<std::uint8_t, kBadgeOverlayBytes> out{};
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < kBadgeOverlaySize; ++y) {
    for (std::uint32_t x = 0; x < kBadgeOverlaySize; ++x) {
      const double dx = static_cast<double>(x) - kCentre;
      const double dy = static_cast<double>(y) - kCentre;
      const double d = std::sqrt(dx * dx + dy * dy);
      const bool dot = d <= kDotRadius;
      const double alpha = std::clamp(std::clamp(kOuterRadius - d, 0.0, 1.0) * 255.0, 0.0, 255.0);
      out[at++] = dot ? 163 : 255;
      out[at++] = dot ? 106 : 255;
      out[at++] = dot ? 58 : 255;
      out[at++] = static_cast<std::uint8_t>(alpha);  // truncated toward zero
    }
  }
  return out;
}

std::expected<shell::IconImage, std::string> make_window_icon(const std::uint8_t* rgba,
                                                              std::size_t size, std::uint32_t width,
                                                              std::uint32_t height) {
  const std::uint64_t needed = std::uint64_t{width} * std::uint64_t{height} * 4;
  if (width == 0 || height == 0 || size != needed)
    return std::unexpected(fmt::format("an icon of {} x {} pixels needs {} bytes of RGBA, not {}",
                                       width, height, needed, size));
  return shell::IconImage{width, height, std::vector<std::uint8_t>(rgba, rgba + size)};
}

}  // namespace diver::badge
