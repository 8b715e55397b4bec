/*
 * Turns a picture file into a PNG data URL: the file is checked, decoded, scaled and encoded, and
 * the first failure is returned as text. Scaling happens in one of two ways. If the decoder
 * streams, ThumbnailRows shrinks or enlarges each row as it arrives and no full picture is held;
 * otherwise the decoded picture is scaled afterwards. Both ways take their target from
 * thumbnail_size, so the result has the same size.
 */
#include "files/previews/thumbnail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "files/previews/file_source.h"
#include "files/previews/image.h"
#include "files/previews/image_decode.h"

namespace diver::files::previews {

std::uint32_t thumbnail_box(std::uint32_t edge) { return std::min(std::max(edge, 32u), 960u); }

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t edge) {
  const double box = thumbnail_box(edge);
  // The tighter side decides: 4000 × 3000 in a box of 256 gives min(0.064, 0.085), hence 256 ×
  // 192.
  const double factor = std::min(box / width, box / height);
  auto side = [&](std::uint32_t length) {
    // Without the floor of 1, a picture of 10000 × 10 in a box of 100 would get a height of 0.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(length * factor)));
  };
  return {side(width), side(height)};
}

namespace {

// Scales the rows of a picture as the decoder hands them over.
class ThumbnailRows final : public RowSink {
 public:
  explicit ThumbnailRows(std::uint32_t edge) : edge_(edge) {}
  bool begin(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
             SampleType sample) override {
    const auto [w, h] = thumbnail_size(width, height, edge_);
    scaler_.emplace(width, height, channels, sample, w, h);
    return true;
  }
  void row(const std::uint8_t* samples) override { scaler_->push_row(samples); }
  Image finish() { return scaler_->finish(); }

 private:
  std::uint32_t edge_;
  // Empty until `begin` supplies the shape; `row` and `finish` dereference it and so may only
  // follow `begin`.
  std::optional<AreaScaler> scaler_;
};

}  // namespace

std::expected<std::string, std::string> get_image_thumbnail_blocking(
    const std::filesystem::path& path, std::uint32_t edge) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > kThumbnailFileLimit)
    return std::unexpected(std::string(kImageTooLarge));
  DecodeRequest request;
  if (path.has_filename()) request.hint = name_extension(path.filename().native());
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error().kind == OpenFailure::NotRegular)
      return std::unexpected(std::string(kImageTooLarge));
    return std::unexpected(opened.error().text);
  }
  // Tested again because the file may have grown or been replaced since the stat above.
  if (opened->size > kThumbnailFileLimit) {
    FileSource closer(opened->fd, 0);
    return std::unexpected(std::string(kImageTooLarge));
  }
  std::expected<Decoded, std::string> decoded;
  ThumbnailRows rows(edge);
  request.rows = &rows;
  {
    FileSource source(opened->fd, kThumbnailFileLimit + 1);
    // A reduction on load never goes below the box on either side, so the final size (known
    // only from the stored size) is always reached by shrinking what was decoded.
    const std::uint32_t box = thumbnail_box(edge);
    request.min_width = box;
    request.min_height = box;
    decoded = decode_image(source, request);
    // Asked before the decoder's own error, so that a file that outgrew the limit while being read
    // is reported as too large and not as damaged.
    if (source.over_cap()) return std::unexpected(std::string(kImageTooLarge));
  }
  if (!decoded) return std::unexpected(decoded.error());
  Image scaled;
  if (decoded->streamed) {
    scaled = rows.finish();
  } else {
    const auto [width, height] =
        thumbnail_size(decoded->stored_width, decoded->stored_height, edge);
    scaled = scale_area_average(decoded->image, width, height);
    // Frees the decoded pixels before the PNG encoder needs memory.
    decoded->image = Image{};
  }
  auto png = encode_png(scaled, PngSpeed::Fast);
  if (!png) return std::unexpected(png.error());
  return data_url("image/png", *png);
}

}  // namespace diver::files::previews
