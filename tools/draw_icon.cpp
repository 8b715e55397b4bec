// Build step: draws the program's icon and writes it in every size the build needs.
//
//   draw_icon <icon-folder> <brand-folder> <output.cpp>
//
// The icon is a porthole with rising bubbles on a deep-water tile. It is drawn from its shapes at
// each size (8 x 8 samples a pixel, so small sizes stay crisp instead of being scaled down), so
// the picture has one source and no artwork file to keep in step. Written are:
// - <icon-folder>: the resource icons beside the program ("16x16.png" … "256x256.png",
//   "128x128@2x.png"); the file manager's drag image is "128x128.png";
// - <brand-folder>: the pages' "favicon.png" (32) and "diver-logo.png" (512);
// - <output.cpp>: the icon resource compiled into the program, the PNGs of 16, 24, 32, 48, 64
//   and 256 pixels, from which the default window icon is taken.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "draw_icon: %s\n", message.c_str());
  std::exit(1);
}

struct Colour {
  double r, g, b, a;  // straight alpha, 0..1
};

// Paints `top` over `below`, both premultiplied.
Colour over(Colour below, Colour top) {
  return {top.r + below.r * (1 - top.a), top.g + below.g * (1 - top.a),
          top.b + below.b * (1 - top.a), top.a + below.a * (1 - top.a)};
}

Colour premultiplied(double r, double g, double b, double a) {
  return {r / 255 * a, g / 255 * a, b / 255 * a, a};
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

bool in_rounded_square(double x, double y, double inset, double radius) {
  const double lo = inset + radius;
  const double hi = 1 - inset - radius;
  const double dx = std::max({lo - x, 0.0, x - hi});
  const double dy = std::max({lo - y, 0.0, y - hi});
  if (x < inset || x > 1 - inset || y < inset || y > 1 - inset) return false;
  return dx * dx + dy * dy <= radius * radius;
}

double distance(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// The colour of the picture at (x, y), both 0..1 from the top left.
Colour sample(double x, double y) {
  Colour out{0, 0, 0, 0};
  if (!in_rounded_square(x, y, 0.03, 0.21)) return out;
  // The tile: sunlit water at the top, deep water at the bottom.
  out = premultiplied(mix(38, 8, y), mix(160, 62, y), mix(214, 118, y), 1);
  // A light band across the surface.
  if (y < 0.5 && std::abs(y - 0.22 - 0.04 * std::sin(x * 6.2)) < 0.025)
    out = over(out, premultiplied(255, 255, 255, 0.18));
  const double d = distance(x, y, 0.43, 0.58);
  if (d <= 0.205) out = over(out, premultiplied(190, 232, 250, mix(0.55, 0.25, d / 0.205)));
  // A glint on the glass.
  const double glint = distance(x, y, 0.36, 0.50);
  if (glint <= 0.06 && d <= 0.205) out = over(out, premultiplied(255, 255, 255, 0.55));
  // The porthole's rim with its four bolts.
  if (d > 0.205 && d <= 0.29) out = over(out, premultiplied(255, 255, 255, 1));
  for (const auto& [bx, by] : std::array<std::array<double, 2>, 4>{
           {{0.43, 0.335}, {0.43, 0.825}, {0.185, 0.58}, {0.675, 0.58}}}) {
    if (distance(x, y, bx, by) <= 0.028) out = over(out, premultiplied(122, 150, 168, 1));
  }
  // Bubbles rising to the top right.
  struct Bubble {
    double x, y, r;
  };
  for (const Bubble& bubble : {Bubble{0.78, 0.33, 0.075}, Bubble{0.69, 0.17, 0.052},
                               Bubble{0.84, 0.12, 0.036}}) {
    const double db = distance(x, y, bubble.x, bubble.y);
    if (db <= bubble.r) {
      const bool rim = db > bubble.r * 0.62;
      out = over(out, premultiplied(255, 255, 255, rim ? 0.95 : 0.35));
    }
  }
  return out;
}

// `size` x `size` RGBA pixels, straight alpha, rows top to bottom.
std::vector<std::uint8_t> draw(int size) {
  constexpr int kSamples = 8;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Colour sum{0, 0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Colour c = sample((px + (sx + 0.5) / kSamples) / size,
                                  (py + (sy + 0.5) / kSamples) / size);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a};
        }
      }
      constexpr double n = kSamples * kSamples;
      const double a = sum.a / n;
      const auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L));
      };
      std::uint8_t* out = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      out[0] = a > 0 ? byte(sum.r / n / a) : 0;
      out[1] = a > 0 ? byte(sum.g / n / a) : 0;
      out[2] = a > 0 ? byte(sum.b / n / a) : 0;
      out[3] = byte(a);
    }
  }
  return pixels;
}

std::vector<std::uint8_t> encode_png(int size) {
  const std::vector<std::uint8_t> pixels = draw(size);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr))
    fail(std::string("cannot size the PNG: ") + image.message);
  std::vector<std::uint8_t> png(bytes);
  if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, pixels.data(), 0, nullptr))
    fail(std::string("cannot write the PNG: ") + image.message);
  png.resize(bytes);
  return png;
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fail("cannot write " + file.string());
}

void write_png(const fs::path& file, const std::vector<std::uint8_t>& png) {
  write_file(file, std::string(png.begin(), png.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: draw_icon <icon-folder> <brand-folder> <output.cpp>");
  const fs::path icons = argv[1];
  const fs::path brand = argv[2];
  std::error_code error;
  fs::create_directories(icons, error);
  fs::create_directories(brand, error);

  for (int size : {16, 24, 32, 48, 64, 128, 256})
    write_png(icons / (std::to_string(size) + "x" + std::to_string(size) + ".png"),
              encode_png(size));
  write_png(icons / "128x128@2x.png", encode_png(256));
  write_png(brand / "favicon.png", encode_png(32));
  write_png(brand / "diver-logo.png", encode_png(512));

  std::string source =
      "// Written by tools/draw_icon: the program's icon resource, one PNG a size.\n"
      "#include \"context/app_icon.h\"\n\n"
      "namespace diver::context {\nnamespace {\n\n";
  constexpr int kResourceSizes[] = {16, 24, 32, 48, 64, 256};
  for (int size : kResourceSizes) {
    const std::vector<std::uint8_t> png = encode_png(size);
    source += "constexpr std::uint8_t kIcon" + std::to_string(size) + "[] = {";
    for (std::size_t i = 0; i < png.size(); ++i) {
      if (i % 20 == 0) source += "\n   ";
      source += " " + std::to_string(png[i]) + ",";
    }
    source += "\n};\n\n";
  }
  source += "constexpr IconResourceImage kResource[] = {\n";
  for (int size : kResourceSizes)
    source += "    {" + std::to_string(size) + ", kIcon" + std::to_string(size) + "},\n";
  source +=
      "};\n\n}  // namespace\n\n"
      "std::span<const IconResourceImage> program_icon_resource() { return kResource; }\n\n"
      "}  // namespace diver::context\n";
  write_file(argv[3], source);
  return 0;
}
