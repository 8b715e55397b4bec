// Picture files made by the tests themselves: every format the thumbnails read, in each colour
// type it can store, with a known two-colour pattern (left half one colour, right half another).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/previews/image.h"

namespace diver::testing {

using files::previews::Image;
using files::previews::SampleType;

// `width` × `height` with the left half `left` and the right half `right` (values per channel,
// 0..255 scaled to the sample type).
Image two_tone(std::uint32_t width, std::uint32_t height, std::uint8_t channels, SampleType sample,
               std::vector<std::uint8_t> left, std::vector<std::uint8_t> right);

// Samples of one pixel as 0..255 (16 bits narrowed).
std::vector<int> pixel_at(const Image& image, std::uint32_t x, std::uint32_t y);

enum class PngKind { Plain, Palette, PaletteWithTransparency, Interlaced };
std::vector<std::uint8_t> png_bytes(const Image& image, PngKind kind = PngKind::Plain);
std::vector<std::uint8_t> jpeg_bytes(const Image& image);  // grey or RGB, 8 bits
std::vector<std::uint8_t> gif_bytes(const Image& rgb);     // its first colours as a palette
std::vector<std::uint8_t> webp_bytes(const Image& image);  // lossless, RGB or RGBA
void write_tiff(const std::filesystem::path& path, const Image& image);
std::vector<std::uint8_t> bmp_bytes(const Image& image);  // 24-bit RGB, or 32-bit RGBA
std::vector<std::uint8_t> bmp8_bytes(const Image& rgb);   // 8-bit palette
// An icon file with one entry: PNG inside, or a 32-bit DIB with its AND mask.
std::vector<std::uint8_t> ico_bytes(const Image& rgba, bool png_inside);
// An icon file whose one entry is `entry` as it is, listed as `width` × `height`.
std::vector<std::uint8_t> ico_holding(const std::vector<std::uint8_t>& entry, std::uint8_t width,
                                      std::uint8_t height);

// Only the signature and the header chunk of a PNG of that size: enough for the limits.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height,
                                          int colour_type, int bit_depth);

// A 1 × 1 grey PNG with `chunks` compressed text chunks, each `inflated_bytes` once inflated.
std::vector<std::uint8_t> png_with_text(std::size_t chunks, std::size_t inflated_bytes);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// The picture inside "data:image/png;base64,…".
Image decode_png_data_url(const std::string& url);
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace diver::testing
