/*
 * Checks the path from a picture file to its thumbnail. The tests build small pictures in memory,
 * encode them into a file, pass that file to get_image_thumbnail_blocking, and decode the returned
 * PNG data URL to compare size, colour type and pixels. Failures are compared as text, through
 * error_of. The size rule, the area averaging and the base64 step are also tested directly, with
 * numbers that can be worked out by hand. The file tests write into a WorkDir of their own.
 */
#include "files/previews/thumbnail.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "files/previews/image.h"
#include "files/previews/image_decode.h"
#include "fixtures.h"
#include "support/test_home.h"

namespace diver::files::previews {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::WorkDir;

// One call of thumbnail_size: the source size, the requested edge, and the size that must come
// back.
struct SizeCase {
  std::uint32_t width, height, edge, want_width, want_height;
};

// The edge is first clamped to 32..960, so 0 acts as 32 and 1440 as 960. The longer side then
// becomes the edge, even when that enlarges the picture, and the other side follows in proportion.
// 64 × 3 into 32 gives a height of 1.5, which rounds to 2. 1 × 10000 into 32 gives a width of
// 0.0032, which is raised to 1 because a side may not vanish.
TEST(ThumbnailSize, FitsTheClampedBoxAndRoundsHalvesAway) {
  const SizeCase cases[] = {
      {4000, 3000, 192, 192, 144}, {16, 16, 192, 192, 192},      {1, 10000, 32, 1, 32},
      {4000, 3000, 0, 32, 24},     {4000, 3000, 1440, 960, 720}, {640, 480, 960, 960, 720},
      {64, 3, 32, 32, 2},          {3000, 4000, 31, 24, 32},     {100, 100, 4294967295u, 960, 960},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thumbnail_size(c.width, c.height, c.edge),
              std::make_pair(c.want_width, c.want_height))
        << c.width << "x" << c.height << " edge " << c.edge;
  }
}

// An output pixel is the mean of the source pixels it covers, each weighted by the covered part.
TEST(AreaAverage, AveragesCoveredAreasWithFractionalEdges) {
  Image row = make_image(3, 1, 1, SampleType::U8);
  row.data = {0, 90, 180};
  // Each output pixel spans 1.5 source pixels: (0 + 90 × 0.5) / 1.5 = 30 and (90 × 0.5 + 180) /
  // 1.5 = 150.
  EXPECT_EQ(scale_area_average(row, 2, 1).data, (std::vector<std::uint8_t>{30, 150}));
  row = make_image(4, 1, 1, SampleType::U8);
  row.data = {0, 100, 200, 250};
  EXPECT_EQ(scale_area_average(row, 2, 1).data, (std::vector<std::uint8_t>{50, 225}));
  // Enlarging: each output pixel lies inside one source pixel or shares two.
  row = make_image(2, 1, 1, SampleType::U8);
  row.data = {0, 200};
  EXPECT_EQ(scale_area_average(row, 4, 1).data, (std::vector<std::uint8_t>{0, 0, 200, 200}));
  // Each output pixel spans two thirds of a source pixel. The middle one takes a third from either
  // side, so it lands on 100.
  EXPECT_EQ(scale_area_average(row, 3, 1).data, (std::vector<std::uint8_t>{0, 100, 200}));
}

// One format and colour type: the file, and the colour type its thumbnail must keep.
struct FormatCase {
  // Goes into the failure messages, since many cases share one file name.
  std::string name;
  std::string file;
  // Writes the encoded picture to the given path; called just before the thumbnail is made.
  std::function<void(const fs::path&)> write;
  // The channel count of the thumbnail, which can differ from that of the picture that was
  // encoded: palettes and GIF frames are expanded.
  std::uint8_t channels;
  SampleType sample;
  std::vector<int> left, right;  // expected colours, 0..255
};

// A 20 × 10 picture with one colour on the left half and another on the right. Colours are given
// as 0..255 for 16-bit samples too, so one set of expected values serves both depths. The right
// half has alpha 128 where there is an alpha channel, so a lost or forced alpha shows up.
Image tone(std::uint8_t channels, SampleType sample) {
  const std::vector<std::uint8_t> left = {200, 40, 10, 255}, right = {20, 60, 220, 128};
  if (channels == 1) return testing::two_tone(20, 10, 1, sample, {200}, {30});
  if (channels == 2) return testing::two_tone(20, 10, 2, sample, {200, 255}, {30, 128});
  return testing::two_tone(20, 10, channels, sample, left, right);
}

std::vector<FormatCase> format_cases() {
  using testing::write_bytes;
  const std::vector<int> rgb_l = {200, 40, 10}, rgb_r = {20, 60, 220};
  const std::vector<int> rgba_l = {200, 40, 10, 255}, rgba_r = {20, 60, 220, 128};
  // The returned writer keeps its own copy of the bytes, because it runs after this function has
  // returned. The TIFF cases use lambdas of their own, as write_tiff writes straight to a path.
  auto bytes = [](std::vector<std::uint8_t> data) {
    return [data](const fs::path& path) { write_bytes(path, data); };
  };
  // The fields follow the order of FormatCase. Two kinds of case gain a channel on the way: GIF
  // and the palette with transparency both start from a three-channel tone and must come out with
  // four. In the transparent palette case the left half has alpha 0 but must still carry 200, 40,
  // 10, so a scaler that blanked the colour of transparent pixels would fail it.
  return {
      {"png grey 8",
       "a.png",
       bytes(testing::png_bytes(tone(1, SampleType::U8))),
       1,
       SampleType::U8,
       {200},
       {30}},
      {"png grey+alpha 8",
       "a.png",
       bytes(testing::png_bytes(tone(2, SampleType::U8))),
       2,
       SampleType::U8,
       {200, 255},
       {30, 128}},
      {"png rgb 8", "a.png", bytes(testing::png_bytes(tone(3, SampleType::U8))), 3, SampleType::U8,
       rgb_l, rgb_r},
      {"png rgba 8", "a.png", bytes(testing::png_bytes(tone(4, SampleType::U8))), 4, SampleType::U8,
       rgba_l, rgba_r},
      {"png grey 16",
       "a.png",
       bytes(testing::png_bytes(tone(1, SampleType::U16))),
       1,
       SampleType::U16,
       {200},
       {30}},
      {"png rgba 16", "a.png", bytes(testing::png_bytes(tone(4, SampleType::U16))), 4,
       SampleType::U16, rgba_l, rgba_r},
      {"png rgb 8 interlaced", "a.png",
       bytes(testing::png_bytes(tone(3, SampleType::U8), testing::PngKind::Interlaced)), 3,
       SampleType::U8, rgb_l, rgb_r},
      {"png palette", "a.png",
       bytes(testing::png_bytes(tone(3, SampleType::U8), testing::PngKind::Palette)), 3,
       SampleType::U8, rgb_l, rgb_r},
      {"png palette with transparency",
       "a.png",
       bytes(
           testing::png_bytes(tone(3, SampleType::U8), testing::PngKind::PaletteWithTransparency)),
       4,
       SampleType::U8,
       {200, 40, 10, 0},
       {20, 60, 220, 255}},
      {"jpeg grey",
       "a.jpg",
       bytes(testing::jpeg_bytes(tone(1, SampleType::U8))),
       1,
       SampleType::U8,
       {200},
       {30}},
      {"jpeg rgb", "a.jpg", bytes(testing::jpeg_bytes(tone(3, SampleType::U8))), 3, SampleType::U8,
       rgb_l, rgb_r},
      {"gif",
       "a.gif",
       bytes(testing::gif_bytes(tone(3, SampleType::U8))),
       4,
       SampleType::U8,
       {200, 40, 10, 255},
       {20, 60, 220, 255}},
      {"bmp 24", "a.bmp", bytes(testing::bmp_bytes(tone(3, SampleType::U8))), 3, SampleType::U8,
       rgb_l, rgb_r},
      {"bmp 32 with alpha", "a.bmp", bytes(testing::bmp_bytes(tone(4, SampleType::U8))), 4,
       SampleType::U8, rgba_l, rgba_r},
      {"bmp 8 palette", "a.bmp", bytes(testing::bmp8_bytes(tone(3, SampleType::U8))), 3,
       SampleType::U8, rgb_l, rgb_r},
      {"ico with png", "a.ico", bytes(testing::ico_bytes(tone(4, SampleType::U8), true)), 4,
       SampleType::U8, rgba_l, rgba_r},
      {"ico with dib", "a.ico", bytes(testing::ico_bytes(tone(4, SampleType::U8), false)), 4,
       SampleType::U8, rgba_l, rgba_r},
      {"tiff grey 16",
       "a.tif",
       [](const fs::path& p) { testing::write_tiff(p, tone(1, SampleType::U16)); },
       1,
       SampleType::U16,
       {200},
       {30}},
      {"tiff rgb 8", "a.tif",
       [](const fs::path& p) { testing::write_tiff(p, tone(3, SampleType::U8)); }, 3,
       SampleType::U8, rgb_l, rgb_r},
      {"tiff rgba 8", "a.tif",
       [](const fs::path& p) { testing::write_tiff(p, tone(4, SampleType::U8)); }, 4,
       SampleType::U8, rgba_l, rgba_r},
      {"tiff grey+alpha 8",
       "a.tif",
       [](const fs::path& p) { testing::write_tiff(p, tone(2, SampleType::U8)); },
       2,
       SampleType::U8,
       {200, 255},
       {30, 128}},
      {"webp rgb", "a.webp", bytes(testing::webp_bytes(tone(3, SampleType::U8))), 3, SampleType::U8,
       rgb_l, rgb_r},
      {"webp rgba", "a.webp", bytes(testing::webp_bytes(tone(4, SampleType::U8))), 4,
       SampleType::U8, rgba_l, rgba_r},
  };
}

// Compares one pixel channel by channel, allowing each value to be off by the tolerance.
void expect_near(const std::vector<int>& got, const std::vector<int>& want, int tolerance,
                 const std::string& what) {
  // A different channel count stops here, before the loop could index past the end of want. It
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST(ImageThumbnail, EveryFormatAndColourTypeKeepsItsColourType) {
  WorkDir dir;
  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.file;
    c.write(file);
    // 20 × 10 enlarged into a box of 40: 40 × 20.
    auto url = get_image_thumbnail_blocking(file, 40);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(url) << url.error();
    const Image thumb = testing::decode_png_data_url(*url);
    EXPECT_EQ(thumb.width, 40u);
    EXPECT_EQ(thumb.height, 20u);
    EXPECT_EQ(thumb.channels, c.channels);
    EXPECT_EQ(thumb.sample, c.sample);
    // JPEG is lossy and needs room; the other formats may only be off by a rounding step.
    const int tolerance = c.file == "a.jpg" ? 12 : 1;
    // The colours meet at x = 20 in the 40-wide thumbnail. Columns 4 and 35 lie well away from it,
    // so neither blending nor JPEG ripples at the seam reach the samples.
    expect_near(testing::pixel_at(thumb, 4, 10), c.left, tolerance, c.name + " left");
    expect_near(testing::pixel_at(thumb, 35, 10), c.right, tolerance, c.name + " right");
  }
}

// The thumbnail keeps the sample type of its source, and PNG has no float samples, so the result
// is an error rather than a silent conversion to 8 or 16 bits.
TEST(ImageThumbnail, FloatPicturesHaveNoPngForm) {
  WorkDir dir;
  testing::write_tiff(dir / "f.tif",
                      testing::two_tone(4, 4, 3, SampleType::F32, {255, 0, 0}, {0, 0, 255}));
  EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "f.tif", 32)),
            "The encoder or decoder for Png does not support the color type `Rgb32F`");
}

// The files hold only a PNG header, so a limit message proves that the check needed no pixel data.
// The 16001 × 1 grey picture would take only 16,001 bytes, which leaves the side limit as the sole
// reason to refuse it.
TEST(ImageThumbnail, PixelAndMemoryLimitsRefuseBeforeDecoding) {
  WorkDir dir;
  // Stands in for any PNG format error, so the table need not repeat the decoder's own wording.
  const std::string kDecodeFails = "<within the limits: the missing pixel data fails>";
  struct Case {
    std::uint32_t width, height;
    int colour, depth;
    std::string want;
  } cases[] = {
      {16001, 1, PNG_COLOR_TYPE_GRAY, 8, "Image size exceeds limit"},
      {1, 16001, PNG_COLOR_TYPE_GRAY, 8, "Image size exceeds limit"},
      // 8,000 × 8,000 RGBA is 256,000,000 bytes: both sides fit, the budget does not.
      {8000, 8000, PNG_COLOR_TYPE_RGB_ALPHA, 8, "Memory limit exceeded"},
      // 8,192 × 4,096 × 4 is exactly 128 MiB: within the budget, so the cut file is what fails.
      {8192, 4096, PNG_COLOR_TYPE_RGB_ALPHA, 8, kDecodeFails},
      {8192, 4097, PNG_COLOR_TYPE_RGB_ALPHA, 8, "Memory limit exceeded"},
      {4096, 4096, PNG_COLOR_TYPE_RGB_ALPHA, 16, kDecodeFails},
      {4096, 4097, PNG_COLOR_TYPE_RGB_ALPHA, 16, "Memory limit exceeded"},
  };
  // At 16 bits a pixel takes 8 bytes, so 4096 × 4096 again makes exactly 128 MiB, and one more row
  // adds 32,768 bytes and breaks the budget.
  for (const auto& c : cases) {
    testing::write_bytes(dir / "big.png",
                         testing::png_header_only(c.width, c.height, c.colour, c.depth));
    std::string got = error_of(get_image_thumbnail_blocking(dir / "big.png", 192));
    if (got.starts_with("Format error decoding Png")) got = kDecodeFails;
    EXPECT_EQ(got, c.want) << c.width << "x" << c.height << " depth " << c.depth;
  }
  // 16,000 pixels wide is accepted.
  testing::write_bytes(dir / "wide.png", testing::png_bytes(testing::two_tone(
                                             16000, 1, 1, SampleType::U8, {0}, {255})));
  auto url = get_image_thumbnail_blocking(dir / "wide.png", 32);
  ASSERT_TRUE(url) << url.error();
  const Image thumb = testing::decode_png_data_url(*url);
  // The height would be 32 / 16000 = 0.002 and is raised to 1.
  EXPECT_EQ(std::make_pair(thumb.width, thumb.height), std::make_pair(32u, 1u));
}

TEST(ImageThumbnail, FileSizeLimitAtTheBoundary) {
  WorkDir dir;
  const auto png =
      testing::png_bytes(testing::two_tone(4, 4, 3, SampleType::U8, {1, 2, 3}, {4, 5, 6}));
  // The limit itself is still accepted; one byte more is refused.
  for (std::uint64_t size : {kThumbnailFileLimit, kThumbnailFileLimit + 1}) {
    const fs::path file = dir / "padded.png";
    testing::write_bytes(file, png);
    fs::resize_file(file, size);  // bytes after the end chunk are never looked at
    // error_of gives "ok" for a success, so one comparison covers both sides of the boundary.
    EXPECT_EQ(error_of(get_image_thumbnail_blocking(file, 32)),
              size == kThumbnailFileLimit ? "ok" : std::string(kImageTooLarge));
  }
  fs::create_directory(dir / "folder.png");
  // A folder is answered with the same text as a file over the limit.
  EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "folder.png", 32)), kImageTooLarge);
}

// The file's leading bytes choose the decoder; the extension counts only when they match no known
// format.
TEST(ImageThumbnail, ContentDecidesOverTheName) {
  WorkDir dir;
  const Image rgb = testing::two_tone(8, 8, 3, SampleType::U8, {255, 0, 0}, {0, 0, 255});
  testing::write_bytes(dir / "x.png", testing::gif_bytes(rgb));
  auto url = get_image_thumbnail_blocking(dir / "x.png", 32);
  ASSERT_TRUE(url) << url.error();
  // The four channels prove the point: the same RGB picture read as a PNG would have given three.
  EXPECT_EQ(testing::decode_png_data_url(*url).channels, 4);  // GIF frames come as RGBA

  // The same unrecognisable bytes under three names. Without an extension the format is unknown,
  // .txt names no image format, and .jpg sends the bytes to the JPEG decoder, which rejects them.
  testing::write_bytes(dir / "noise", {'h', 'e', 'l', 'l', 'o'});
  testing::write_bytes(dir / "noise.txt", {'h', 'e', 'l', 'l', 'o'});
  testing::write_bytes(dir / "noise.jpg", {'h', 'e', 'l', 'l', 'o'});
  // A format that is recognised but has no decoder gets a message of its own, distinct from an
  // unknown one.
  testing::write_bytes(dir / "a.qoi", {'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 3, 0});
  EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "noise", 32)), kFormatUnknown);
  EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "noise.txt", 32)),
            "The file extension `.txt` was not recognized as an image format");
  EXPECT_TRUE(error_of(get_image_thumbnail_blocking(dir / "noise.jpg", 32))
                  .starts_with("Format error decoding Jpeg"));
  EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "a.qoi", 32)),
            "The image format Qoi is not supported");
}

TEST(ImageThumbnail, LinksStandForTheirTargetAndMissingItemsGiveTheSystemText) {
  WorkDir dir;
  testing::write_bytes(dir / "real.png", testing::png_bytes(testing::two_tone(
                                             16, 16, 3, SampleType::U8, {9, 9, 9}, {9, 9, 9})));
  fs::create_symlink(dir / "real.png", dir / "link.png");
  // Creating a link to a target that does not exist succeeds; the error appears only when the link
  // is followed.
  fs::create_symlink(dir / "gone.png", dir / "dangling.png");
  auto url = get_image_thumbnail_blocking(dir / "link.png", 192);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(testing::decode_png_data_url(*url).width, 192u);  // enlarged
  EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "dangling.png", 192)),
            "No such file or directory (os error 2)");
}

TEST(ImageThumbnail, LargeJpegReducedOnLoadStillGetsTheExactSize) {
  WorkDir dir;
  // 2,000 × 1,500 reduced on load by 1/4 or 1/8, then averaged to the exact size.
  testing::write_bytes(dir / "photo.jpg",
                       testing::jpeg_bytes(testing::two_tone(2000, 1500, 3, SampleType::U8,
                                                             {250, 250, 250}, {5, 5, 5})));
  // Even at 1/8 the picture is still 250 pixels wide, more than the 192 wanted, so the final
  // averaging only ever shrinks.
  auto url = get_image_thumbnail_blocking(dir / "photo.jpg", 192);
  ASSERT_TRUE(url) << url.error();
  const Image thumb = testing::decode_png_data_url(*url);
  EXPECT_EQ(std::make_pair(thumb.width, thumb.height), std::make_pair(192u, 144u));
  // The colours meet at column 96, far from both samples; the tolerance of 6 leaves room for JPEG
  // loss.
  expect_near(testing::pixel_at(thumb, 10, 70), {250, 250, 250}, 6, "left");
  expect_near(testing::pixel_at(thumb, 180, 70), {5, 5, 5}, 6, "right");
}

// Lengths 0 to 6 cover each padding case. The last pair has bytes above 127, which would go wrong
// if they were treated as signed: FF FE splits into 63, 63 and 56, giving "//4" and one padding
// sign.
TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, coded] : cases)
    EXPECT_EQ(
        base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())),
        coded);
}

}  // namespace
}  // namespace diver::files::previews

namespace diver::files::previews {
namespace {

// Scaling row by row must give the same bytes as scaling the whole picture, with no tolerance, so
// both ways have to weight and round alike.
TEST(ImageThumbnail, RowByRowScalingMatchesTheWholePicture) {
  WorkDir dir;
  // A gradient whose every output pixel mixes several source rows and columns.
  Image gradient = make_image(301, 203, 3, SampleType::U16);
  for (std::uint32_t y = 0; y < gradient.height; ++y)
    for (std::uint32_t x = 0; x < gradient.width; ++x)
      for (int c = 0; c < 3; ++c) {
        // The sum passes 65535 towards the far corner and wraps, which adds sharp jumps to the
        // smooth slope. For x = 1, y = 0, c = 2 the value is 211 + 10000 = 10211.
        const auto v = static_cast<std::uint16_t>((x * 211 + y * 307 + c * 5000) % 65536);
        // The buffer is made of bytes, so each 16-bit sample is copied in at twice its sample
        // index, in the machine's byte order. The example above starts at byte (1 × 3 + 2) × 2 =
        // 10.
        std::memcpy(gradient.data.data() + ((y * gradient.width + x) * 3 + c) * 2, &v, 2);
      }
  // Plain PNG rows are scaled as they come; interlaced ones only as a whole picture.
  testing::write_bytes(dir / "rows.png", testing::png_bytes(gradient));
  testing::write_bytes(dir / "whole.png",
                       testing::png_bytes(gradient, testing::PngKind::Interlaced));
  // 64 and 200 shrink the 301 × 203 picture and 700 enlarges it, so that one source row feeds
  // several output rows.
  for (std::uint32_t edge : {64u, 200u, 700u}) {
    auto rows = get_image_thumbnail_blocking(dir / "rows.png", edge);
    auto whole = get_image_thumbnail_blocking(dir / "whole.png", edge);
    ASSERT_TRUE(rows && whole);
    const Image a = testing::decode_png_data_url(*rows), b = testing::decode_png_data_url(*whole);
    EXPECT_EQ(std::make_pair(a.width, a.height), thumbnail_size(301, 203, edge));
    EXPECT_EQ(a.data, b.data) << edge;
    // Compares with the gradient that never went through a file, so an error shared by both
    // reading paths cannot hide.
    EXPECT_EQ(a.data, scale_area_average(gradient, a.width, a.height).data) << edge;
  }
}

}  // namespace
}  // namespace diver::files::previews
