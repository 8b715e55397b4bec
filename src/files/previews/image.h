// Decoded pictures as the previews pass them around, and the pure steps over them: the area
// average that scales a picture to an exact size, the PNG writer, base64 and data URLs.
//
// A picture keeps the colour type it was stored with (grey, grey and alpha, RGB, RGBA; 8 or 16
// bits, or 32-bit floats), so a 16-bit scan stays 16-bit after scaling and in the PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace diver::files::previews {

enum class SampleType : std::uint8_t { U8, U16, F32 };

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  SampleType sample = SampleType::U8;
  // Rows top to bottom without gaps; samples in the machine's byte order.
  std::vector<std::uint8_t> data;

  std::size_t bytes_per_sample() const;
  std::size_t bytes_per_pixel() const { return bytes_per_sample() * channels; }
  std::size_t row_bytes() const { return bytes_per_pixel() * width; }
};

// A fresh picture of the given shape, every byte 0.
Image make_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                 SampleType sample);

// The area average over rows as they come (top to bottom), so that a large picture need never
// be held whole: each source row is scaled across at once and added to the output rows it covers.
class AreaScaler {
 public:
  AreaScaler(std::uint32_t source_width, std::uint32_t source_height, std::uint8_t channels,
             SampleType sample, std::uint32_t width, std::uint32_t height);
  ~AreaScaler();
  AreaScaler(AreaScaler&&) noexcept;
  AreaScaler& operator=(AreaScaler&&) noexcept;
  // One source row of `source_width` pixels in the given colour type.
  void push_row(const std::uint8_t* samples);
  // The scaled picture; rows not pushed count as black.
  Image finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Scales to exactly `width` × `height`: each output pixel is the mean of the source area it
// covers, with fractional weights at the edges (also when enlarging). Same colour type.
Image scale_area_average(const Image& source, std::uint32_t width, std::uint32_t height);

enum class PngSpeed { Fast, Default };

// PNG of the picture's own colour type and depth, without metadata chunks. A float picture has
// no PNG form and fails with the encoder's text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    const Image& image, PngSpeed speed = PngSpeed::Fast);

// RFC 4648 base64 with "=" padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// "data:<media type>;base64,<base64 of bytes>".
std::string data_url(std::string_view media_type, std::span<const std::uint8_t> bytes);

}  // namespace diver::files::previews
