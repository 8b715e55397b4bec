// The per-format decoders behind decode_image; each checks the limits before it allocates.
#pragma once

#include <vector>

#include "files/previews/image_decode.h"

namespace diver::files::previews::codecs {

using Result = std::expected<Decoded, std::string>;

// Refuses a size over the width or height limit, then a picture over the byte budget.
[[nodiscard]] std::expected<void, std::string> check_limits(std::uint64_t width,
                                                            std::uint64_t height,
                                                            std::uint64_t bytes_per_pixel,
                                                            const DecodeLimits& limits);

// The rest of the source, in memory.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_rest(ByteSource& source);

Result decode_png(ByteSource& source, const DecodeRequest& request);
Result decode_jpeg(ByteSource& source, const DecodeRequest& request);
Result decode_gif(ByteSource& source, const DecodeRequest& request);
Result decode_webp(std::span<const std::uint8_t> bytes, const DecodeRequest& request);
Result decode_tiff(std::span<const std::uint8_t> bytes, const DecodeRequest& request);
Result decode_bmp(std::span<const std::uint8_t> bytes, const DecodeRequest& request);
Result decode_ico(std::span<const std::uint8_t> bytes, const DecodeRequest& request);

}  // namespace diver::files::previews::codecs
