/*
 * Brings decoded pictures to the icon's size and tells desktop entries by their file name.
 * to_rgba8 converts channels and sample types to four 8-bit channels; fit_logo_to_icon then scales
 * with one ratio for both axes and centres the result. It reads four bytes per pixel, so other
 * layouts must pass through to_rgba8 first. Scaling is done one axis at a time: triangle_taps
 * computes the weights, resample_triangle applies them.
 */
#include "files/previews/app_logos.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace diver::files::previews {
namespace {

// One axis of the triangle filter: per output index, the first source index and its weights.
struct Taps {
  std::vector<std::int64_t> first;
  std::vector<std::vector<float>> weights;
};

// Weights fall off linearly with the distance from the output pixel's centre, measured in source
// pixels. Shrinking 4 pixels to 2 gives ratio 2 and support 2; output 0 has its centre at 1.0 and
// covers sources 0 to 2 with weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
Taps triangle_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  const float ratio = static_cast<float>(source) / static_cast<float>(target);
  // Shrinking widens the window with the ratio so that no source pixel is skipped; enlarging keeps
  // it at one pixel to either side, which blends neighbours.
  const float support = ratio > 1.0f ? ratio : 1.0f;
  for (std::uint32_t o = 0; o < target; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto left =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(centre - support)));
    const auto right =
        std::min<std::int64_t>(source, static_cast<std::int64_t>(std::ceil(centre + support)));
    std::vector<float> weights;
    float total = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float distance = std::fabs((static_cast<float>(i) + 0.5f - centre) / support);
      const float weight = std::max(0.0f, 1.0f - distance);
      weights.push_back(weight);
      total += weight;
    }
    // The window is cut off at the picture's edges, so the raw weights do not add up to a
    // constant. Dividing by their sum keeps a flat colour flat and the borders from darkening.
    if (total > 0)
      for (float& w : weights) w /= total;
    taps.first.push_back(left);
    taps.weights.push_back(std::move(weights));
  }
  return taps;
}

Image resample_triangle(const Image& source, std::uint32_t width, std::uint32_t height) {
  // Down the columns first, then along the rows; floats until the end.
  const Taps down = triangle_taps(source.height, height);
  // Between the passes the picture has the target height but still the source width.
  std::vector<float> columns(static_cast<std::size_t>(source.width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < source.width; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (std::size_t k = 0; k < down.weights[y].size(); ++k)
          sum +=
              down.weights[y][k] *
              source.data[((down.first[y] + static_cast<std::int64_t>(k)) * source.width + x) * 4 +
                          c];
        columns[(static_cast<std::size_t>(y) * source.width + x) * 4 + c] = sum;
      }
  const Taps across = triangle_taps(source.width, width);
  Image out = make_image(width, height, 4, SampleType::U8);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (std::size_t k = 0; k < across.weights[x].size(); ++k)
          sum += across.weights[x][k] * columns[(static_cast<std::size_t>(y) * source.width +
                                                 static_cast<std::size_t>(across.first[x]) + k) *
                                                    4 +
                                                c];
        // Rounding keeps a sum of 254.9999 at 255 where a plain cast would give 254, and the clamp
        // matters because casting an out-of-range float to an integer is undefined.
        out.data[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(sum), 0.0f, 255.0f));
      }
  return out;
}

}  // namespace

bool is_app_entry_path(std::string_view path) {
  constexpr std::string_view kSuffix = ".desktop";
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The strict size test excludes a file named just ".desktop". The match is case-sensitive.
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

Image to_rgba8(const Image& image) {
  if (image.channels == 4 && image.sample == SampleType::U8) return image;
  Image out = make_image(image.width, image.height, 4, SampleType::U8);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  auto sample = [&](std::size_t index) -> std::uint8_t {
    switch (image.sample) {
      case SampleType::U8:
        return image.data[index];
      case SampleType::U16: {
        // memcpy reads the sample without assuming that the byte buffer is aligned for it.
        std::uint16_t v;
        std::memcpy(&v, image.data.data() + index * 2, 2);
        // 65535 is 255 × 257, so this division rounds to the nearest 8-bit value: 65535 gives 255,
        // 128 gives 0, 129 gives 1.
        return static_cast<std::uint8_t>((v + 128) / 257);
      }
      case SampleType::F32: {
        float v;
        std::memcpy(&v, image.data.data() + index * 4, 4);
        return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
      }
    }
    return 0;
  };
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::size_t at = p * image.channels;
    std::uint8_t* pixel = out.data.data() + p * 4;
    // With one or two channels the first is grey and the second, if present, is alpha. A missing
    // alpha becomes 255, fully opaque.
    if (image.channels <= 2) {
      pixel[0] = pixel[1] = pixel[2] = sample(at);
      pixel[3] = image.channels == 2 ? sample(at + 1) : 255;
    } else {
      for (int c = 0; c < 3; ++c) pixel[c] = sample(at + c);
      pixel[3] = image.channels == 4 ? sample(at + 3) : 255;
    }
  }
  return out;
}

Image fit_logo_to_icon(const Image& rgba) {
  if (rgba.width == kIconSide && rgba.height == kIconSide) return rgba;
  Image canvas = make_image(kIconSide, kIconSide, 4, SampleType::U8);
  // An empty picture yields the blank canvas and never reaches the divisions below.
  if (rgba.width == 0 || rgba.height == 0) return canvas;
  // The smaller ratio lets both sides fit: 100 × 50 gives min(0.48, 0.96), hence 48 × 24, placed
  // 12 rows down.
  const float ratio = std::min(static_cast<float>(kIconSide) / static_cast<float>(rgba.width),
                               static_cast<float>(kIconSide) / static_cast<float>(rgba.height));
  auto side = [&](std::uint32_t length) {
    const float scaled = std::round(static_cast<float>(length) * ratio);
    // The lower bound keeps thin pictures visible: 1000 × 4 would scale to a height of 0.19, which
    // rounds to 0 and is raised to 1.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0f, static_cast<float>(kIconSide)));
  };
  const std::uint32_t width = side(rgba.width);
  const std::uint32_t height = side(rgba.height);
  const Image scaled =
      width == rgba.width && height == rgba.height ? rgba : resample_triangle(rgba, width, height);
  if (width == kIconSide && height == kIconSide) return scaled;
  const std::uint32_t left = (kIconSide - width) / 2;
  const std::uint32_t top = (kIconSide - height) / 2;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel =
          scaled.data.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // Colour hidden under zero alpha is not carried onto the canvas.
      if (pixel[3] == 0) continue;
      std::copy(
          pixel, pixel + 4,
          canvas.data.data() + ((static_cast<std::size_t>(top + y) * kIconSide) + left + x) * 4);
    }
  return canvas;
}

}  // namespace diver::files::previews
