// Pictures whose headers or scans claim far more work than their bytes hold: each is refused
// before the decoder runs through it, or decoded only as far as its screen reaches.

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/previews/image.h"
#include "files/previews/image_decode.h"
#include "files/previews/thumbnail.h"
#include "fixtures.h"
#include "support/test_home.h"

namespace diver::files::previews {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::WorkDir;

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fixture_failed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// A progressive JPEG of `image` (grey or RGB, every component at full resolution) sent in the
// scans of `script`; empty when libjpeg refused the script.
std::vector<std::uint8_t> progressive_jpeg(const Image& image,
                                           const std::vector<jpeg_scan_info>& script) {
  jpeg_compress_struct info{};
  JpegFailure error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fixture_failed;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = image.channels;
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  if (script.empty()) {
    jpeg_simple_progression(&info);
  } else {
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.data.data() + info.next_scanline * image.row_bytes());
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The first `count` scans of a grey picture's longest progression: the DC bits one by one, then
// each AC coefficient in a band of its own, bit by bit.
std::vector<jpeg_scan_info> many_scans(std::size_t count) {
  constexpr int kTopBit = 9;
  std::vector<jpeg_scan_info> all;
  auto add = [&](int ss, int ah, int al) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = 1;
    scan.component_index[0] = 0;
    scan.Ss = ss;
    scan.Se = ss;
    scan.Ah = ah;
    scan.Al = al;
    all.push_back(scan);
  };
  for (int k = 0; k < 64; ++k) {
    add(k, 0, kTopBit);
    for (int bit = kTopBit; bit > 0; --bit) add(k, bit, bit - 1);
  }
  all.resize(count);
  return all;
}

// The frame header's height and width replaced: the scans still hold the small picture.
void claim_size(std::vector<std::uint8_t>& jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return;
    }
  }
  ADD_FAILURE() << "no progressive frame header";
}

TEST(HostileImages, ProgressiveJpegScansAndCoefficientsStayWithinTheirLimits) {
  WorkDir dir;
  const Image grey = testing::two_tone(16, 16, 1, SampleType::U8, {220}, {20});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"256 scans", progressive_jpeg(grey, many_scans(256)), "ok"});
  cases.push_back({"257 scans", progressive_jpeg(grey, many_scans(257)),
                   "Format error decoding Jpeg: the picture has more than 256 scans"});
  cases.push_back({"640 scans", progressive_jpeg(grey, many_scans(640)),
                   "Format error decoding Jpeg: the picture has more than 256 scans"});
  // 6,000 × 6,000 RGB is 108,000,000 bytes, within the budget; but a progressive file is gathered
  // as coefficients first, 2 bytes per sample: 216,000,000 bytes more.
  const Image rgb = testing::two_tone(16, 16, 3, SampleType::U8, {220, 20, 20}, {20, 20, 220});
  auto huge = progressive_jpeg(rgb, {});
  claim_size(huge, 6000, 6000);
  cases.push_back({"coefficients over the budget", huge, std::string(kMemoryLimit)});
  auto large = progressive_jpeg(rgb, {});
  claim_size(large, 2000, 2000);  // 24,000,000 bytes of coefficients: decoded, cut as it is
  cases.push_back({"coefficients within the budget", large, "ok"});
  for (const Case& c : cases) {
    ASSERT_FALSE(c.file.empty()) << c.what;
    testing::write_bytes(dir / "p.jpg", c.file);
    EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "p.jpg", 192)), c.want) << c.what;
  }

  // A whole progressive photo within the budget keeps its colours.
  testing::write_bytes(
      dir / "photo.jpg",
      progressive_jpeg(
          testing::two_tone(640, 480, 3, SampleType::U8, {240, 240, 240}, {10, 10, 10}), {}));
  auto url = get_image_thumbnail_blocking(dir / "photo.jpg", 64);
  ASSERT_TRUE(url) << url.error();
  const Image thumb = testing::decode_png_data_url(*url);
  EXPECT_EQ(std::make_pair(thumb.width, thumb.height), std::make_pair(64u, 48u));
  EXPECT_NEAR(testing::pixel_at(thumb, 4, 24)[0], 240, 8);
  EXPECT_NEAR(testing::pixel_at(thumb, 60, 24)[0], 10, 8);
}

int gif_collect(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

// A screen of `screen_width` × `screen_height` whose one frame claims `frame_width` ×
// `frame_height` but holds only its first `rows` rows (each the first 32 pixels red, the rest
// blue); the file ends in the middle of the frame's data.
std::vector<std::uint8_t> gif_with_frame(int screen_width, int screen_height, int frame_width,
                                         int frame_height, bool interlaced, int rows) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_collect, &error);
  GifColorType colours[2] = {{250, 0, 0}, {0, 0, 250}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, screen_width, screen_height, 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, frame_width, frame_height, interlaced, nullptr);
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame_width));
  for (int x = 0; x < frame_width; ++x) line[static_cast<std::size_t>(x)] = x < 32 ? 0 : 1;
  for (int y = 0; y < rows; ++y) EGifPutLine(gif, line.data(), frame_width);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(HostileImages, GifFramesAreClippedToTheirScreenAndHugeOnesRefused) {
  WorkDir dir;
  // 4,000 × 30,000 on a screen of 64 × 64, cut after its 80th row: only the 64 rows on the screen
  // are decoded, so the missing rest is never looked for.
  testing::write_bytes(dir / "wide.gif", gif_with_frame(64, 64, 4000, 30000, false, 80));
  auto url = get_image_thumbnail_blocking(dir / "wide.gif", 64);
  ASSERT_TRUE(url) << url.error();
  const Image thumb = testing::decode_png_data_url(*url);
  EXPECT_EQ(std::make_pair(thumb.width, thumb.height), std::make_pair(64u, 64u));
  EXPECT_EQ(testing::pixel_at(thumb, 10, 63), (std::vector<int>{250, 0, 0, 255}));
  EXPECT_EQ(testing::pixel_at(thumb, 50, 0), (std::vector<int>{0, 0, 250, 255}));

  struct Case {
    const char* what;
    int screen_width, screen_height, frame_width, frame_height;
    bool interlaced;
  };
  const Case refused[] = {
      // Interlaced rows reach the screen only in the last pass, after half the frame.
      {"interlaced 65,535 × 65,535 on 64 × 64", 64, 64, 65535, 65535, true},
      // 16,000 visible rows of 65,535 pixels each, 65,534 of them off the screen.
      {"65,535 wide on a screen 1 wide", 1, 16000, 65535, 16000, false},
  };
  for (const Case& c : refused) {
    testing::write_bytes(dir / "huge.gif",
                         gif_with_frame(c.screen_width, c.screen_height, c.frame_width,
                                        c.frame_height, c.interlaced, 2));
    EXPECT_EQ(error_of(get_image_thumbnail_blocking(dir / "huge.gif", 64)), kMemoryLimit) << c.what;
  }
}

// A field of /proc/self/status in bytes ("VmRSS", say); 0 when it is missing.
std::uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      std::istringstream value(line.substr(field.size() + 1));
      std::uint64_t kib = 0;
      value >> kib;
      return kib * 1024;
    }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Measured {
  std::string outcome;
  std::uint64_t peak_growth = 0;  // resident bytes beyond what the process held before
};

// `work` in a child process, so that its peak of resident memory is its own. The child may map
// only `headroom` bytes beyond what it holds already, when given: an allocation past that fails
// there instead of taking the machine's memory. (Not under the address sanitizer, whose
// allocator maps its own reserves; the resident peak still tells there.)
Measured measure_in_child(const std::function<std::string()>& work,
                          std::optional<std::uint64_t> headroom) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (!kAddressSanitizer && headroom) {
      const rlimit limit{status_bytes("VmSize") + *headroom, RLIM_INFINITY};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    // Resets the resident high-water mark to what the child holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS");
    const std::string outcome = work();
    const std::uint64_t peak = status_bytes("VmHWM");
    const std::string reply = std::to_string(peak > before ? peak - before : 0) + " " + outcome;
    (void)!::write(fds[1], reply.data(), reply.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string reply;
  char chunk[256];
  for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;)
    reply.append(chunk, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto space = reply.find(' ');
  if (space == std::string::npos) return {"the child ended without a reply", 0};
  return {reply.substr(space + 1), std::stoull(reply.substr(0, space))};
}

TEST(HostileImages, PngsCostNoMoreThanTheBudgetWhateverTheyClaim) {
  WorkDir dir;
  constexpr std::uint64_t kBudget = DecodeLimits{}.max_bytes;
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::uint8_t> file;
    std::string want;
    // Where a failed allocation would hide the fault (libpng passes over a text chunk it could
    // not inflate), the child runs without the limit: the few hundred MiB it would take are
    // what the peak shows.
    bool address_limit = true;
  };
  const auto header = [](std::uint32_t width, std::uint32_t height, int colour, int depth) {
    return testing::png_header_only(width, height, colour, depth);
  };
  const Case cases[] = {
      {"469,762,080 x 32 RGBA", "wide.png", header(469'762'080, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8),
       std::string(kSizeLimit)},
      {"the same inside an icon file", "wide.ico",
       testing::ico_holding(header(469'762'080, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8), 0, 0),
       std::string(kSizeLimit)},
      {"100,000,000 x 1 RGBA", "line.png", header(100'000'000, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8),
       std::string(kSizeLimit)},
      {"100,000,000 x 1 16-bit grey", "grey.png", header(100'000'000, 1, PNG_COLOR_TYPE_GRAY, 16),
       std::string(kSizeLimit)},
      {"16,000 x 100,000,000 RGB", "tall.png", header(16'000, 100'000'000, PNG_COLOR_TYPE_RGB, 8),
       std::string(kSizeLimit)},
      // 200 KB of text chunks that inflate to 100 MiB each.
      {"two text chunks of 100 MiB", "text.png", testing::png_with_text(2, 100u << 20), "ok",
       false},
      // Within the limits a whole picture still decodes under the same headroom.
      {"16,000 x 64 RGBA, whole", "fits.png",
       testing::png_bytes(
           testing::two_tone(16'000, 64, 4, SampleType::U8, {9, 8, 7, 255}, {1, 2, 3, 128})),
       "ok"},
  };
  for (const Case& c : cases) {
    testing::write_bytes(dir / c.name, c.file);
    const fs::path path = dir / c.name;
    const Measured measured = measure_in_child(
        [&] { return error_of(get_image_thumbnail_blocking(path, 192)); },
        c.address_limit ? std::optional<std::uint64_t>(kBudget + (32u << 20)) : std::nullopt);
    EXPECT_EQ(measured.outcome, c.want) << c.what;
    EXPECT_LE(measured.peak_growth, kBudget) << c.what;
  }
}

}  // namespace
}  // namespace diver::files::previews
