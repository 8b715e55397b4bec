// Pictures other programs write, decoded beside another decoder's reading of the same file:
// run-length coded and 16-bit BMPs and animated WebP files, made at test time by ImageMagick and
// img2webp or coded here where no tool writes them (RLE4).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/previews/app_logos.h"
#include "files/previews/image.h"
#include "files/previews/image_decode.h"
#include "fixtures.h"
#include "support/test_home.h"

namespace diver::files::previews {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

// The exit status of `argv`, its output and errors dropped; -1 when it could not run.
int run(const std::vector<std::string>& argv) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (std::FILE* null = std::fopen("/dev/null", "w")) {
      ::dup2(::fileno(null), 1);
      ::dup2(::fileno(null), 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// ImageMagick's command-line converter: Debian's own name for it first.
std::string magick() { return on_path("convert-im6.q16") ? "convert-im6.q16" : "convert"; }

// ImageMagick's reading of `file` (`frame` picks one, as "[0]") as 8-bit RGBA samples. Its BMP
// reader reports data that end without the end-of-picture code as an error, yet writes what it
// read; the samples count when they are all there.
std::vector<std::uint8_t> magick_rgba(const fs::path& file, const std::string& frame = "") {
  const fs::path out = file.string() + ".rgba";
  run({magick(), file.string() + frame, "-depth", "8", "rgba:" + out.string()});
  if (!fs::exists(out)) return {};
  return testing::read_bytes(out);
}

Image ours_rgba(const fs::path& file) {
  auto decoded = decode_image_bytes(testing::read_bytes(file), DecodeRequest{});
  if (!decoded) throw std::runtime_error(file.string() + ": " + decoded.error());
  return to_rgba8(decoded->image);
}

// Empty when every sample of `ours` is within `tolerance` of `theirs` (only the channels in
// `channels`, of R, G, B, A), else where they first differ.
std::string differences(const Image& ours, const std::vector<std::uint8_t>& theirs, int tolerance,
                        std::string_view channels = "RGBA") {
  if (ours.data.size() != theirs.size())
    return "sizes differ: " + std::to_string(ours.data.size()) + " bytes against " +
           std::to_string(theirs.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    if (channels.find("RGBA"[i % 4]) == std::string_view::npos) continue;
    if (std::abs(ours.data[i] - theirs[i]) > tolerance) {
      const std::size_t pixel = i / 4;
      return "pixel " + std::to_string(pixel % ours.width) + "," +
             std::to_string(pixel / ours.width) + " channel " + "RGBA"[i % 4] + ": " +
             std::to_string(ours.data[i]) + " against " + std::to_string(theirs[i]);
    }
  }
  return "";
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

using Colour = std::array<std::uint8_t, 3>;

// A BMP of `width` × `height` (bottom-up) whose pixel data are the run-length codes `codes`.
std::vector<std::uint8_t> rle_bmp(std::uint32_t width, std::uint32_t height, std::uint32_t bpp,
                                  const std::vector<Colour>& palette,
                                  const std::vector<std::uint8_t>& codes) {
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size()) * 4;
  std::vector<std::uint8_t> out = {'B', 'M'};
  put32(out, offset + static_cast<std::uint32_t>(codes.size()));
  put32(out, 0);
  put32(out, offset);
  put32(out, 40);
  put32(out, width);
  put32(out, height);
  put16(out, 1);
  put16(out, bpp);
  put32(out, bpp == 8 ? 1 : 2);
  put32(out, static_cast<std::uint32_t>(codes.size()));
  put32(out, 2835), put32(out, 2835);
  put32(out, static_cast<std::uint32_t>(palette.size())), put32(out, 0);
  for (const Colour& c : palette) out.insert(out.end(), {c[2], c[1], c[0], 0});
  out.insert(out.end(), codes.begin(), codes.end());
  return out;
}

// RLE4 codes of a picture of palette indexes (rows top to bottom): runs of one index where three
// or more repeat, literal codes between them (two-pixel runs of alternating indexes for one or
// two), an end of line after each line and the end-of-picture code.
std::vector<std::uint8_t> rle4_codes(const std::vector<std::vector<std::uint8_t>>& rows) {
  std::vector<std::uint8_t> codes;
  for (auto line = rows.rbegin(); line != rows.rend(); ++line) {
    const std::vector<std::uint8_t>& row = *line;
    std::size_t x = 0;
    const auto run_at = [&](std::size_t at) {
      std::size_t n = 1;
      while (at + n < row.size() && row[at + n] == row[at] && n < 255) ++n;
      return n;
    };
    while (x < row.size()) {
      if (const std::size_t n = run_at(x); n >= 3) {
        codes.push_back(static_cast<std::uint8_t>(n));
        codes.push_back(static_cast<std::uint8_t>(row[x] << 4 | row[x]));
        x += n;
        continue;
      }
      std::size_t end = x;
      while (end < row.size() && run_at(end) < 3 && end - x < 254) ++end;
      const std::size_t count = end - x;
      if (count < 3) {
        codes.push_back(static_cast<std::uint8_t>(count));
        codes.push_back(static_cast<std::uint8_t>(row[x] << 4 | (count == 2 ? row[x + 1] : 0)));
      } else {
        codes.push_back(0);
        codes.push_back(static_cast<std::uint8_t>(count));
        std::vector<std::uint8_t> packed;
        for (std::size_t k = 0; k < count; k += 2)
          packed.push_back(
              static_cast<std::uint8_t>(row[x + k] << 4 | (k + 1 < count ? row[x + k + 1] : 0)));
        if (packed.size() % 2 == 1) packed.push_back(0);
        codes.insert(codes.end(), packed.begin(), packed.end());
      }
      x = end;
    }
    codes.push_back(0);
    codes.push_back(0);
  }
  codes.push_back(0);
  codes.push_back(1);
  return codes;
}

const std::vector<Colour> kFour = {{{250, 0, 0}}, {{0, 250, 0}}, {{0, 0, 250}}, {{250, 250, 0}}};

TEST(ReferenceImages, RunLengthCodedBmpsAsImageMagickReadsThem) {
  WorkDir dir;
  struct Case {
    const char* what;
    fs::path file;
  };
  std::vector<Case> cases;

  // RLE8 as ImageMagick writes it: runs and literal codes of a drawn picture, width odd.
  const fs::path rle8 = dir / "drawn8.bmp";
  ASSERT_EQ(run({magick(), "-size", "37x23", "gradient:red-blue", "-fill", "yellow", "-draw",
                 "rectangle 3,3 10,8", "-fill", "#00ff00", "-draw", "circle 25,12 28,15", "-colors",
                 "12", "-type", "Palette", "-compress", "RLE", "bmp3:" + rle8.string()}),
            0);
  const auto written = testing::read_bytes(rle8);
  ASSERT_GT(written.size(), 34u);
  ASSERT_EQ(written[30], 1) << "ImageMagick wrote no RLE8";
  cases.push_back({"RLE8 by ImageMagick", rle8});

  // RLE4, which ImageMagick does not write: 16 colours in runs and literals, width odd.
  std::vector<Colour> sixteen;
  for (int i = 0; i < 16; ++i)
    sixteen.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 15),
                       static_cast<std::uint8_t>((i * 97) % 256)});
  std::vector<std::vector<std::uint8_t>> indexes(23, std::vector<std::uint8_t>(37));
  for (std::size_t y = 0; y < indexes.size(); ++y)
    for (std::size_t x = 0; x < indexes[y].size(); ++x)
      indexes[y][x] =
          static_cast<std::uint8_t>(x < 20 ? (x / 5 + y / 3) % 16 : (x * 7 + y * 3) % 16);
  testing::write_bytes(dir / "coded4.bmp", rle_bmp(37, 23, 4, sixteen, rle4_codes(indexes)));
  cases.push_back({"RLE4 of runs and literals", dir / "coded4.bmp"});

  // Codes that leave pixels out: those show palette entry 0.
  testing::write_bytes(dir / "delta8.bmp",
                       rle_bmp(4, 3, 8, kFour, {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 1}));
  cases.push_back({"RLE8 with a delta and an early end of line", dir / "delta8.bmp"});
  testing::write_bytes(dir / "delta4.bmp",
                       rle_bmp(5, 3, 4, kFour, {0, 2, 2, 1, 3, 0x31, 0, 0, 0, 3, 0x31, 0x20}));
  cases.push_back(
      {"RLE4 with a delta, odd literals and no end-of-picture code", dir / "delta4.bmp"});

  for (const Case& c : cases) {
    const auto theirs = magick_rgba(c.file);
    ASSERT_FALSE(theirs.empty()) << c.what << ": ImageMagick read nothing";
    EXPECT_EQ(differences(ours_rgba(c.file), theirs, 0), "") << c.what;
  }
}

// The decoded picture as one letter per pixel, rows top to bottom: r, g, b, y for the colours of
// kFour, ? for any other.
std::vector<std::string> letters(const Image& rgba) {
  std::vector<std::string> rows(rgba.height);
  for (std::uint32_t y = 0; y < rgba.height; ++y)
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const std::vector<int> p = testing::pixel_at(rgba, x, y);
      char letter = '?';
      for (std::size_t i = 0; i < kFour.size(); ++i)
        if (p[0] == kFour[i][0] && p[1] == kFour[i][1] && p[2] == kFour[i][2]) letter = "rgby"[i];
      rows[y] += letter;
    }
  return rows;
}

TEST(ReferenceImages, HostileRunLengthCodesStayInsideThePicture) {
  std::vector<std::uint8_t> million_runs;
  for (int i = 0; i < 1'000'000; ++i) million_runs.insert(million_runs.end(), {255, 1});
  struct Case {
    const char* what;
    std::uint32_t width, height, bpp;
    std::vector<std::uint8_t> codes;
    std::vector<std::string> want;  // top to bottom
    std::string error = {};
  } cases[] = {
      {"a run past the end of its line is cut there",
       4,
       2,
       8,
       {6, 1, 0, 0, 1, 2},
       {"brrr", "gggg"}},
      {"literals past the end of their line are cut there",
       4,
       2,
       8,
       {0, 6, 1, 2, 3, 1, 2, 3, 0, 0, 1, 2, 0, 1},
       {"brrr", "gbyg"}},
      {"a delta below the last line ends the picture",
       4,
       2,
       8,
       {1, 1, 0, 2, 200, 200, 1, 2, 0, 1},
       {"rrrr", "grrr"}},
      {"a delta past the right edge keeps to its line",
       4,
       2,
       8,
       {0, 2, 255, 0, 1, 2, 0, 0, 1, 3},
       {"yrrr", "rrrr"}},
      {"data ending inside literals", 4, 2, 8, {0, 4, 1, 2}, {"rrrr", "gbrr"}},
      {"data ending inside a delta", 4, 2, 8, {1, 1, 0, 2, 1}, {"rrrr", "grrr"}},
      {"ends of line past the last line", 4, 1, 8, {0, 0, 0, 0, 0, 0, 1, 1}, {"rrrr"}},
      {"an RLE4 run past the end of its line", 5, 1, 4, {9, 0x12}, {"gbgbg"}},
      {"RLE4 literals past the end of their line", 3, 1, 4, {0, 5, 0x12, 0x31, 0x20, 0}, {"gby"}},
      {"a million runs on one line of 16 pixels", 16, 1, 8, million_runs, {"gggggggggggggggg"}},
      {"16,000 x 16,000 claimed by two bytes",
       16'000,
       16'000,
       8,
       {0, 1},
       {},
       std::string(kMemoryLimit)},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image_bytes(rle_bmp(c.width, c.height, c.bpp, kFour, c.codes), {});
    if (!c.error.empty()) {
      EXPECT_EQ(testing::error_of(decoded), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
    EXPECT_EQ(letters(to_rgba8(decoded->image)), c.want) << c.what;
  }

  // The codes belong to 8 and 4 bits per pixel.
  auto mismatched = rle_bmp(4, 1, 8, kFour, {4, 1});
  mismatched[28] = 4;  // RLE8 named, 4 bits per pixel
  EXPECT_EQ(testing::error_of(decode_image_bytes(mismatched, {})),
            "Format error decoding Bmp: compression 1 does not go with 4 bits per pixel");
}

TEST(ReferenceImages, SixteenBitBmpsKeepTheAlphaOfTheirMasks) {
  WorkDir dir;
  // Opaque blue, transparent, and (where the format has the bits) half-transparent orange.
  Image source = make_image(8, 4, 4, SampleType::U8);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::uint8_t* p = source.data.data() + (y * 8 + x) * 4;
      const std::array<std::uint8_t, 4> blue = {10, 20, 250, 255}, clear = {200, 100, 50, 0},
                                        half = {240, 120, 16, 136};
      const auto& colour = x < 4 ? blue : y < 2 ? clear : half;
      std::copy(colour.begin(), colour.end(), p);
    }
  struct Case {
    const char* subtype;
    bool half_alpha;  // the format keeps more than two alpha levels
    int tolerance;    // one step of its colour bits
    bool opaque;
  } cases[] = {
      {"ARGB4444", true, 17, false},
      {"ARGB1555", false, 8, false},
      {"RGB565", false, 8, true},
  };
  for (const Case& c : cases) {
    Image expected = source;
    for (std::size_t i = 3; i < expected.data.size(); i += 4) {
      if (c.opaque)
        expected.data[i] = 255;
      else if (!c.half_alpha && expected.data[i] != 0)
        expected.data[i] = 255;
    }
    const fs::path bmp = dir / (std::string(c.subtype) + ".bmp");
    const fs::path png = dir / (std::string(c.subtype) + ".png");
    testing::write_bytes(png, testing::png_bytes(c.half_alpha ? source : expected));
    ASSERT_EQ(run({magick(), png.string(), "-alpha", c.opaque ? "off" : "on", "-define",
                   std::string("bmp:subtype=") + c.subtype, bmp.string()}),
              0);
    const auto bytes = testing::read_bytes(bmp);
    ASSERT_GT(bytes.size(), 34u);
    ASSERT_EQ(bytes[28], 16) << c.subtype;
    const Image ours = ours_rgba(bmp);
    // ImageMagick writes these masks right but reads them back with the alpha too low (a set bit
    // of ARGB1555 as 128, 15 of ARGB4444 as 240): its colours are the reference, the source's
    // alpha is.
    EXPECT_EQ(differences(ours, magick_rgba(bmp), c.tolerance, "RGB"), "") << c.subtype;
    EXPECT_EQ(differences(ours, expected.data, c.tolerance), "") << c.subtype;
  }
}

TEST(ReferenceImages, AnimatedWebPShowsItsFirstFrameOnItsCanvas) {
  WorkDir dir;
  // Frame one draws only a part of the canvas (the rest transparent, one patch half so); frame
  // two covers it all in another colour.
  Image first = make_image(40, 30, 4, SampleType::U8);
  for (std::uint32_t y = 5; y < 21; ++y)
    for (std::uint32_t x = 6; x < 22; ++x) {
      std::uint8_t* p = first.data.data() + (y * 40 + x) * 4;
      const bool patch = x >= 14 && y >= 13;
      p[0] = 250, p[1] = patch ? 200 : 10, p[2] = 10, p[3] = patch ? 128 : 255;
    }
  const Image second =
      testing::two_tone(40, 30, 4, SampleType::U8, {10, 200, 10, 255}, {10, 10, 200, 255});
  testing::write_bytes(dir / "one.png", testing::png_bytes(first));
  testing::write_bytes(dir / "two.png", testing::png_bytes(second));
  struct Case {
    const char* what;
    std::string mode;
  } cases[] = {{"lossless", "-lossless"}, {"lossy", "-lossy"}};
  for (const Case& c : cases) {
    const fs::path anim = dir / (std::string("anim-") + c.what + ".webp");
    ASSERT_EQ(run({"img2webp", c.mode, (dir / "one.png").string(), "-d", "100",
                   (dir / "two.png").string(), "-o", anim.string()}),
              0)
        << "img2webp (package webp) is needed";
    const Image ours = ours_rgba(anim);
    ASSERT_EQ(std::make_pair(ours.width, ours.height), std::make_pair(40u, 30u)) << c.what;
    EXPECT_EQ(differences(ours, magick_rgba(anim, "[0]"), 0), "") << c.what;
    // The canvas outside the first frame stays transparent.
    EXPECT_EQ(testing::pixel_at(ours, 1, 1)[3], 0) << c.what;
    EXPECT_EQ(testing::pixel_at(ours, 38, 28)[3], 0) << c.what;
  }
}

}  // namespace
}  // namespace diver::files::previews
