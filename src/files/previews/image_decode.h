// Decoding one picture file of PNG, JPEG, GIF, BMP, ICO, TIFF or WebP, recognised by its first
// bytes (the name's extension only when they match nothing), under limits on the width, the
// height and the bytes of the decoded picture.
//
// The picture keeps its stored colour type; palettes become RGB or RGBA; an animation (GIF,
// WebP) gives its first frame. JPEG may be decoded at 1/2, 1/4 or 1/8 of its size when the
// caller needs no more pixels than that: the DCT then averages the blocks itself, far cheaper
// than decoding every pixel first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/previews/image.h"

namespace diver::files::previews {

inline constexpr std::string_view kFormatUnknown = "The image format could not be determined";
inline constexpr std::string_view kSizeLimit = "Image size exceeds limit";
inline constexpr std::string_view kMemoryLimit = "Memory limit exceeded";

struct DecodeLimits {
  std::uint32_t max_width = 16'000;
  std::uint32_t max_height = 16'000;
  std::uint64_t max_bytes = 134'217'728;
};

enum class ImageFormat {
  Png,
  Jpeg,
  Gif,
  Bmp,
  Ico,
  Tiff,
  WebP,
  // Known by their signature or name, not decodable here.
  Avif,
  Qoi,
  Pnm,
  Tga,
  Dds,
  Hdr,
  OpenExr,
  Farbfeld,
};

// The format whose signature `head` (the file's first bytes, up to 16) begins with.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> head);

// The text after the last "." of a file name, when that "." is not its first character and
// something follows it.
std::optional<std::string> name_extension(std::string_view file_name);

// Where the decoded bytes come from: a buffered reader of a file, or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `out.size()` bytes; 0 at the end. The error is the system's text.
  [[nodiscard]] virtual std::expected<std::size_t, std::string> read(
      std::span<std::uint8_t> out) = 0;
  // The first bytes, without consuming them.
  [[nodiscard]] virtual std::expected<std::span<const std::uint8_t>, std::string> peek(
      std::size_t count) = 0;
};

// `min_width` × `min_height`, when given, is the least size the caller needs: a decoder may
// then deliver a smaller picture than the stored one, never smaller than that.
// Takes a picture's rows as they are decoded, instead of one buffer of the whole picture.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The shape, once the limits passed; false makes the decoder fill a whole picture instead.
  virtual bool begin(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                     SampleType sample) = 0;
  virtual void row(const std::uint8_t* samples) = 0;
};

struct DecodeRequest {
  // Where rows may go as they come (PNG without interlacing hands them over); none: a picture.
  RowSink* rows = nullptr;
  std::optional<std::string> hint;  // the name's extension
  DecodeLimits limits;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
};

struct Decoded {
  Image image;
  std::uint32_t stored_width = 0;  // the size the file holds, before any reduction on load
  std::uint32_t stored_height = 0;
  bool streamed = false;  // the rows went to the request's sink; `image` is empty
};

[[nodiscard]] std::expected<Decoded, std::string> decode_image(ByteSource& source,
                                                               const DecodeRequest& request);

// Bytes in memory as a source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override;
  std::expected<std::span<const std::uint8_t>, std::string> peek(std::size_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

[[nodiscard]] std::expected<Decoded, std::string> decode_image_bytes(
    std::span<const std::uint8_t> bytes, const DecodeRequest& request);

}  // namespace diver::files::previews
