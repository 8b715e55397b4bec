/*
 * Decodes PNG images with libpng into RGBA pixels and prepares them as window icons.
 * load_default_window_icon() picks one resource image by its declared size, decodes it and
 * resamples it when the decoded size differs from the request. load_window_icon_set() decodes the
 * whole resource without scaling and sorts it. Errors travel back as text, and no state is shared
 * between calls.
 */
#include "context/app_icon.h"

#include <png.h>

#include <algorithm>

namespace diver::context {
namespace {

// Area-averaged resampling in premultiplied alpha, so transparent pixels lend no colour.
Icon scaled(const Icon& from, std::uint32_t width, std::uint32_t height) {
  Icon to{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // Source pixels per target pixel. From 48 to 32 this is 1.5: target 0 covers source 0 fully and
  // half of source 1, target 1 the other half and source 2.
  const double sx = static_cast<double>(from.width) / width;
  const double sy = static_cast<double>(from.height) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double sum[4] = {0, 0, 0, 0};
      double weight = 0;
      // The bound on from.height keeps a rounding error in y1 from reading past the last row; the
      // column loop does the same.
      for (auto fy = static_cast<std::uint32_t>(y0); fy < from.height && fy < y1; ++fy) {
        const double wy = std::min<double>(fy + 1, y1) - std::max<double>(fy, y0);
        for (auto fx = static_cast<std::uint32_t>(x0); fx < from.width && fx < x1; ++fx) {
          const double w = wy * (std::min<double>(fx + 1, x1) - std::max<double>(fx, x0));
          const std::uint8_t* p = &from.rgba[(std::size_t{fy} * from.width + fx) * 4];
          const double a = p[3] / 255.0;
          sum[0] += w * p[0] * a;
          sum[1] += w * p[1] * a;
          sum[2] += w * p[2] * a;
          sum[3] += w * a;
          weight += w;
        }
      }
      std::uint8_t* out = &to.rgba[(std::size_t{y} * width + x) * 4];
      const double alpha = weight > 0 ? sum[3] / weight : 0;
      for (int c = 0; c < 3; ++c)
        out[c] = alpha > 0 ? static_cast<std::uint8_t>(
                                 std::clamp(sum[c] / weight / alpha + 0.5, 0.0, 255.0))
                           : 0;
      out[3] = static_cast<std::uint8_t>(std::clamp(alpha * 255 + 0.5, 0.0, 255.0));
    }
  }
  return to;
}

}  // namespace

std::expected<Icon, std::string> decode_icon_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return std::unexpected(std::string(image.message));
  // Set after the header is read, which stores the file's own format here, and before
  // PNG_IMAGE_SIZE, which depends on it.
  image.format = PNG_FORMAT_RGBA;
  // Checked before the pixel buffer is allocated, which limits it to 4 MiB. Leaving here skips the
  // final read, so libpng's state must be freed by hand.
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
    png_image_free(&image);
    return std::unexpected("an icon of " + std::to_string(image.width) + " x " +
                           std::to_string(image.height) + " pixels is not supported");
  }
  Icon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, the layout scaled() indexes.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(std::move(message));
  }
  return icon;
}

std::expected<Icon, std::string> load_default_window_icon(
    std::span<const IconResourceImage> resource, int width, int height) {
  if (width < 1) width = kLargeIconMetric;
  if (height < 1) height = kLargeIconMetric;
  if (resource.empty()) return std::unexpected(std::string("the icon resource holds no image"));
  const auto wanted = static_cast<std::uint32_t>(std::max(width, height));
  // The smallest image that is large enough, else the largest.
  std::size_t pick = 0;
  for (std::size_t i = 1; i < resource.size(); ++i) {
    const std::uint32_t have = resource[pick].size;
    const std::uint32_t size = resource[i].size;
    // Works for any order of the resource. With 32 wanted, 16, 24, 32, 48 moves the pick to 24,
    // then 32, and 48 is passed over; with 300 wanted it climbs to the largest.
    if (size >= wanted ? (have < wanted || size < have) : (have < wanted && size > have)) pick = i;
  }
  auto icon = decode_icon_png(resource[pick].png);
  if (!icon) return icon;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  if (icon->width == w && icon->height == h) return icon;
  // Each axis has its own factor, so an unequal width and height stretches the square image.
  return scaled(*icon, w, h);
}

std::expected<std::vector<Icon>, std::string> load_window_icon_set(
    std::span<const IconResourceImage> resource) {
  std::vector<Icon> icons;
  icons.reserve(resource.size());
  for (const IconResourceImage& image : resource) {
    auto icon = decode_icon_png(image.png);
    if (!icon) return std::unexpected(icon.error());
    icons.push_back(std::move(*icon));
  }
  // Sorts by decoded width, not the declared size; images of equal width keep their resource
  // order.
  std::stable_sort(icons.begin(), icons.end(),
                   [](const Icon& a, const Icon& b) { return a.width > b.width; });
  return icons;
}

}  // namespace diver::context
