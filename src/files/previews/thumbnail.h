// Thumbnails of local pictures: one file decoded, scaled to fit a square box with its aspect
// kept (small pictures are enlarged), written as PNG and answered as a data URL.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace diver::files::previews {

inline constexpr std::uint64_t kThumbnailFileLimit = 52'428'800;
inline constexpr std::string_view kImageTooLarge = "Image is too large for a preview";

// The box side actually used: `edge` clamped to 32..960.
std::uint32_t thumbnail_box(std::uint32_t edge);

// The thumbnail's size for a picture of `width` × `height` in a box of `edge` (before clamping):
// each side round(side × factor), halves away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t edge);

// The data URL of the thumbnail of the file at `path`, or the error text.
[[nodiscard]] std::expected<std::string, std::string> get_image_thumbnail_blocking(
    const std::filesystem::path& path, std::uint32_t edge);

}  // namespace diver::files::previews
