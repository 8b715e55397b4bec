// BMP and ICO (small readers of our own: no system codec reads them) and TIFF through libtiff.
#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>

#include "files/previews/image_codecs.h"

namespace diver::files::previews::codecs {
namespace {

// Reads low byte first, whatever the machine's own order. Neither this nor u32 checks bounds, so
// the caller has to test that two bytes (four for u32) are there from `at` on.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is made unsigned before its shift: as an int, a byte of 128 or more moved up by
  // 24 bits would reach the sign bit.
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::unexpected<std::string> bmp_error(std::string_view what) {
  return std::unexpected(fmt::format("Format error decoding Bmp: {}", what));
}

// One component under a channel mask, widened to 8 bits.
std::uint8_t masked(std::uint32_t value, std::uint32_t mask) {
  // A channel without a mask reads as full. Otherwise the part is scaled by the mask's largest
  // value and rounded: under 0x7C00 the shift is 10 and `bits` is 31, so a part of 16 gives (16 ×
  // 255 + 15) / 31 = 132 and a part of 31 gives 255.
  if (mask == 0) return 255;
  const int shift = std::countr_zero(mask);
  const std::uint32_t bits = mask >> shift;
  const std::uint32_t part = (value & mask) >> shift;
  return static_cast<std::uint8_t>(bits == 255 ? part : (part * 255 + bits / 2) / bits);
}

// With Icon, decode_dib halves the stored height, refuses run-length coding, gives the result an
// alpha channel whatever the depth, and may take that alpha from the mask behind the colour rows.
enum class DibUse { File, Icon };

using Palette = std::vector<std::array<std::uint8_t, 3>>;

// Run-length coded palette indexes of 8 or 4 bits (two to a byte, the high one first) drawn into
// `image`, which holds palette entry 0 where the codes draw nothing (a delta, a line or the
// picture ended early), as other readers show it. Every position only moves right within a line
// and down across lines, so a run past the line's end is cut there and no file draws more than
// the picture's pixels; a delta below the last line or data that ends early ends the picture.
void draw_rle(std::span<const std::uint8_t> data, std::uint32_t bpp, const Palette& palette,
              bool top_down, Image& image) {
  const std::uint32_t w = image.width, h = image.height;
  std::uint32_t x = 0, row = 0;
  auto draw = [&](unsigned index) {
    const std::uint32_t y = top_down ? row : h - 1 - row;
    std::uint8_t* out = image.data.data() + (static_cast<std::size_t>(y) * w + x) * 3;
    const auto colour =
        index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
    std::copy(colour.begin(), colour.end(), out);
    ++x;
  };
  std::size_t i = 0;
  while (row < h && i + 2 <= data.size()) {
    const unsigned count = data[i], code = data[i + 1];
    i += 2;
    if (count > 0) {
      // A run of one index, or of two alternating ones.
      const unsigned first = bpp == 8 ? code : code >> 4;
      const unsigned second = bpp == 8 ? code : code & 0x0F;
      // The bytes 05 12 at 4 bits per pixel draw the indexes 1, 2, 1, 2, 1.
      for (unsigned k = 0; k < count && x < w; ++k) draw(k % 2 == 0 ? first : second);
      continue;
    }
    if (code == 0) {  // end of line
      x = 0;
      ++row;
    } else if (code == 1) {  // end of picture
      break;
    } else if (code == 2) {  // move right and down
      if (i + 2 > data.size()) break;
      // A move past the right edge stops at w, where nothing more is drawn until an end-of-line
      // code sets x back to 0.
      x = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, std::uint64_t{x} + data[i]));
      row += data[i + 1];
      i += 2;
    } else {
      // `code` literal indexes, their bytes padded to an even count.
      const std::size_t bytes = bpp == 8 ? code : (code + 1) / 2;
      for (unsigned k = 0; k < code && x < w; ++k) {
        const std::size_t at = i + (bpp == 8 ? k : k / 2);
        if (at >= data.size()) break;
        draw(bpp == 8 ? data[at] : (k % 2 == 0 ? data[at] >> 4 : data[at] & 0x0F));
      }
      // Skips the whole block, even indexes cut at the line's end, since the rest would otherwise
      // be read as codes. Five 4-bit indexes take 3 bytes and one of padding, so i moves by 4.
      i += bytes + (bytes & 1);
    }
  }
}

// A device-independent bitmap: `dib` starts at its header, `pixels` at its first pixel row.
Result decode_dib(std::span<const std::uint8_t> dib, std::size_t pixels, DibUse use,
                  const DecodeRequest& request) {
  if (dib.size() < 12) return bmp_error("the header is cut");
  // The first field is the header's own size and picks the layout: 12 has unsigned 16-bit sides
  // and 3-byte palette entries, 40 and more has signed 32-bit sides and 4-byte entries.
  const std::uint32_t header = u32(dib, 0);
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = 0, colours_used = 0;
  std::size_t palette_entry = 4;
  if (header == 12) {
    width = u16(dib, 4);
    height = u16(dib, 6);
    bpp = u16(dib, 10);
    palette_entry = 3;
  } else {
    if (header < 40 || dib.size() < 40) return bmp_error("the header is cut");
    width = static_cast<std::int32_t>(u32(dib, 4));
    height = static_cast<std::int32_t>(u32(dib, 8));
    bpp = u16(dib, 14);
    compression = u32(dib, 16);
    colours_used = u32(dib, 32);
  }
  // A negative height means that the top row is stored first. The 64-bit type lets even
  // -2147483648 be negated without overflow.
  const bool top_down = height < 0;
  height = std::llabs(height);
  // An icon's height counts its mask rows too: 64 stands for a picture of 32 rows.
  if (use == DibUse::Icon) height /= 2;
  if (width <= 0 || height <= 0) return bmp_error("the picture has no size");
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::size_t after_header = header;
  // These two compressions bring their channel masks at byte 40. A 40-byte header ends there, so
  // the masks follow it and push the palette back by 12 or 16 bytes; a longer header holds them
  // itself, and after_header stays as it is.
  if (compression == 3 || compression == 6) {
    const std::size_t at = header == 40 ? 40 : 40;
    const int count = (compression == 6 || header >= 56) ? 4 : 3;
    if (dib.size() < at + count * 4u) return bmp_error("the channel masks are cut");
    for (int i = 0; i < count; ++i) masks[i] = u32(dib, at + i * 4u);
    if (header == 40) after_header += count * 4u;
  } else if ((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)) {
    if (use == DibUse::Icon)
      return bmp_error(fmt::format("compression {} is not supported", compression));
  } else if (compression == 1 || compression == 2) {
    return bmp_error(
        fmt::format("compression {} does not go with {} bits per pixel", compression, bpp));
  } else if (compression != 0) {
    return bmp_error(fmt::format("compression {} is not supported", compression));
  } else if (bpp == 16) {
    // Without masks in the file, 16 bits hold 5 each for red, green and blue; the top bit is
    // ignored.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    // An icon's fourth byte counts as alpha, while in a bitmap file without masks it is ignored
    // and the picture stays RGB.
    masks[3] = use == DibUse::Icon ? 0xFF000000 : 0;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return bmp_error(fmt::format("{} bits per pixel are not supported", bpp));
  const bool rle = compression == 1 || compression == 2;
  const bool alpha = use == DibUse::Icon || ((bpp == 16 || bpp == 32) && masks[3] != 0);
  const std::uint8_t channels = alpha ? 4 : 3;
  // Tested before the palette and the pixels take memory, with the channel count the result will
  // have.
  if (auto fits = check_limits(static_cast<std::uint64_t>(width),
                               static_cast<std::uint64_t>(height), channels, request.limits);
      !fits)
    return std::unexpected(fits.error());
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  Palette palette;
  if (bpp <= 8) {
    const std::size_t count =
        colours_used != 0 ? std::min<std::uint32_t>(colours_used, 256) : (1u << bpp);
    // Entries are stored blue, green, red. A palette cut short keeps the entries that are there,
    // and an index beyond them is drawn black.
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = after_header + i * palette_entry;
      if (at + 3 > dib.size()) break;
      palette.push_back({dib[at + 2], dib[at + 1], dib[at]});
    }
  }
  // Rows are padded to whole 4-byte words: 5 pixels of 24 bits fill 15 bytes and take (120 + 31) /
  // 32 × 4 = 16.
  const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  // Dividing the bytes left by the stride avoids a product that could overflow. Run-length data
  // has no fixed row length, so just its start is tested and draw_rle copes with an early end.
  if (pixels > dib.size() || (!rle && (dib.size() - pixels) / stride < h))
    return bmp_error("the pixel rows are cut");
  Decoded decoded;
  decoded.image = make_image(w, h, channels, SampleType::U8);
  decoded.stored_width = w;
  decoded.stored_height = h;
  if (rle) {
    // The step of 3 holds because run-length pictures get here without alpha: icons were refused
    // above and no fourth mask is read for these compressions.
    if (!palette.empty())
      for (std::size_t at = 0; at < decoded.image.data.size(); at += 3)
        std::copy(palette[0].begin(), palette[0].end(),
                  decoded.image.data.begin() + static_cast<long>(at));
    draw_rle(dib.subspan(pixels), bpp, palette, top_down, decoded.image);
    return decoded;
  }
  bool any_alpha = false;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* in = dib.data() + pixels + row * stride;
    const std::uint32_t y = top_down ? row : h - 1 - row;
    std::uint8_t* out = decoded.image.data.data() + y * decoded.image.row_bytes();
    for (std::uint32_t x = 0; x < w; ++x, out += channels) {
      std::uint8_t a = 255;
      if (bpp <= 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * bpp;
        // The leftmost pixel sits in the high bits. At 4 bits, x = 0 shifts by 4 and x = 1 by 0;
        // at 1 bit, x = 10 is bit 2 of byte 1 and shifts by 5.
        const unsigned index = (in[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        const auto colour =
            index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
        std::copy(colour.begin(), colour.end(), out);
      } else if (bpp == 24) {
        out[0] = in[x * 3 + 2], out[1] = in[x * 3 + 1], out[2] = in[x * 3];
      } else {
        const std::uint32_t value = bpp == 16 ? u16({in, stride}, x * 2) : u32({in, stride}, x * 4);
        out[0] = masked(value, masks[0]);
        out[1] = masked(value, masks[1]);
        out[2] = masked(value, masks[2]);
        if (masks[3] != 0) a = masked(value, masks[3]);
      }
      if (alpha) {
        out[3] = a;
        // Remembers whether the alpha is used at all; an icon with 0 in every pixel would
        // otherwise come out invisible.
        any_alpha = any_alpha || a != 0;
      }
    }
  }
  // An icon's transparency is in its AND mask unless its own alpha says something.
  if (use == DibUse::Icon && (bpp < 32 || !any_alpha)) {
    // The mask follows the colour rows directly, one bit a pixel, its rows padded on their own: 48
    // pixels take 8 bytes. It keeps the row order of the colours.
    const std::size_t mask_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    const std::size_t mask_at = pixels + stride * h;
    const bool has_mask = mask_at <= dib.size() && (dib.size() - mask_at) / mask_stride >= h;
    for (std::uint32_t row = 0; row < h; ++row) {
      const std::uint32_t y = top_down ? row : h - 1 - row;
      std::uint8_t* out = decoded.image.data.data() + y * decoded.image.row_bytes();
      for (std::uint32_t x = 0; x < w; ++x) {
        bool clear = false;
        // A set bit makes the pixel transparent. When the mask is missing or cut, the whole icon
        // becomes opaque instead of failing.
        if (has_mask) clear = (dib[mask_at + row * mask_stride + x / 8] >> (7 - x % 8)) & 1;
        out[x * 4 + 3] = clear ? 0 : 255;
      }
    }
  }
  return decoded;
}

// ---- TIFF from memory -------------------------------------------------------------------------

struct TiffMemory {
  // Borrowed, not copied: the bytes and this struct have to outlive the TIFF handle whose
  // callbacks receive its address.
  std::span<const std::uint8_t> bytes;
  toff_t at = 0;
  // The first error libtiff reported; decode_tiff prefers it to its own wording.
  std::string failure;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
  auto* memory = static_cast<TiffMemory*>(handle);
  // A seek may have left `at` beyond the end. Answering 0 there, as at the end of a file, also
  // keeps the subtraction below from wrapping.
  if (memory->at >= memory->bytes.size()) return 0;
  const auto count = std::min<toff_t>(static_cast<toff_t>(size), memory->bytes.size() - memory->at);
  std::memcpy(out, memory->bytes.data() + memory->at, count);
  memory->at += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<TiffMemory*>(handle);
  // toff_t is unsigned, so a backward step arrives as a huge number and the wrapping addition
  // brings it to the right place.
  if (whence == SEEK_CUR) offset += memory->at;
  if (whence == SEEK_END) offset += memory->bytes.size();
  memory->at = offset;
  return offset;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }
// Declining to map makes libtiff fetch everything through tiff_read and tiff_seek.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_failed(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* memory = static_cast<TiffMemory*>(user);
  // Later messages are often mere consequences of the first, so they are dropped. The return value
  // 1 tells libtiff that the message is dealt with and its global handler is not to be called.
  if (memory->failure.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    memory->failure = text;
  }
  return 1;
}
int tiff_warned(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

Result decode_bmp(std::span<const std::uint8_t> bytes, const DecodeRequest& request) {
  // 14 bytes of file header and the 4 that give the size of the header after it.
  if (bytes.size() < 18) return bmp_error("the header is cut");
  const std::uint32_t offset = u32(bytes, 10);
  // The offset counts from the start of the file but decode_dib counts from byte 14; a smaller
  // value would wrap in the subtraction. An offset of 54 becomes 40, just behind a 40-byte header.
  if (offset < 14) return bmp_error("the pixel offset is wrong");
  return decode_dib(bytes.subspan(14), offset - 14, DibUse::File, request);
}

Result decode_ico(std::span<const std::uint8_t> bytes, const DecodeRequest& request) {
  auto fail = [](std::string_view what) {
    return std::unexpected(fmt::format("Format error decoding Ico: {}", what));
  };
  if (bytes.size() < 6) return fail("the header is cut");
  const std::uint16_t count = u16(bytes, 4);
  if (count == 0) return fail("the file holds no picture");
  // The largest entry, the deepest colour among equals.
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    if (at + 16 > bytes.size()) return fail("the directory is cut");
    // A side is one byte, so 256 is stored as 0.
    const std::uint64_t w = bytes[at] == 0 ? 256 : bytes[at];
    const std::uint64_t h = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
    // The area sits above the depth: 32 × 32 at 32 bits scores 262176 and at 8 bits 262152, so
    // depth decides between equal areas. On a full tie the earlier entry stays.
    const std::uint64_t score = (w * h) << 8 | u16(bytes, at + 6);
    if (i == 0 || score > best_score) best = at, best_score = score;
  }
  const std::uint32_t size = u32(bytes, best + 8);
  const std::uint32_t offset = u32(bytes, best + 12);
  // Comparing with the bytes left after `offset` avoids a sum of the two that could overflow.
  if (offset > bytes.size() || size > bytes.size() - offset) return fail("an entry is cut");
  const auto entry = bytes.subspan(offset, size);
  // An entry may be a complete PNG file instead of a bitmap; the same request goes along, so its
  // limits apply there too.
  if (entry.size() >= 8 && std::memcmp(entry.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    MemorySource inner(entry);
    return decode_png(inner, request);
  }
  if (entry.size() < 40) return fail("an entry is cut");
  const std::uint32_t header = u32(entry, 0);
  const std::uint16_t bpp = u16(entry, 14);
  std::uint32_t colours = u32(entry, 32);
  // An icon entry has no field for where its pixels start, so the place is computed from what
  // precedes them. With a 40-byte header, 8 bits and a colour count of 0, that is 40 + 256 × 4 =
  // 1064.
  if (bpp <= 8 && colours == 0) colours = 1u << bpp;
  const std::uint32_t compression = u32(entry, 16);
  const std::size_t masks = compression == 3 ? 12 : 0;
  return decode_dib(entry, header + masks + colours * 4u, DibUse::Icon, request);
}

Result decode_tiff(std::span<const std::uint8_t> bytes, const DecodeRequest& request) {
  TiffMemory memory{bytes, 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_failed, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warned, &memory);
  // Bounds each single allocation inside libtiff, which a damaged file could otherwise make very
  // large; the picture's own buffer is bounded by check_limits.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(request.limits.max_bytes));
  TIFF* tiff = TIFFClientOpenExt("image", "rm", &memory, tiff_read, tiff_write, tiff_seek,
                                 tiff_close, tiff_size, tiff_map, tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  auto fail = [&](std::string_view what) {
    return std::unexpected(fmt::format("Format error decoding Tiff: {}", memory.failure.empty()
                                                                             ? std::string(what)
                                                                             : memory.failure));
  };
  if (tiff == nullptr) return fail("the header is damaged");
  // Closes the handle on every return below. Being declared after `memory`, it is destroyed first,
  // so the callbacks still find their data while closing.
  struct Closer {
    TIFF* tiff;
    ~Closer() { TIFFClose(tiff); }
  } closer{tiff};
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0,
                planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  if (width == 0 || height == 0) return fail("the picture has no size");
  // Layouts whose rows can be copied without conversion. Anything else, such as grey stored with
  // white as 0, takes the RGBA path, which gives 8 bits a channel.
  const bool plain = !TIFFIsTiled(tiff) && planar == PLANARCONFIG_CONTIG &&
                     ((photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2)) ||
                      (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4))) &&
                     ((format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                      (format == SAMPLEFORMAT_IEEEFP && bits == 32 && samples >= 3));
  Decoded decoded;
  decoded.stored_width = width;
  decoded.stored_height = height;
  if (plain) {
    // Stored samples as they are: grey, grey and alpha, RGB, RGBA at 8, 16 or float 32 bits.
    const SampleType type = bits == 8    ? SampleType::U8
                            : bits == 16 ? SampleType::U16
                                         : SampleType::F32;
    if (auto fits = check_limits(width, height, samples * (bits / 8u), request.limits); !fits)
      return std::unexpected(fits.error());
    decoded.image = make_image(width, height, static_cast<std::uint8_t>(samples), type);
    // TIFFReadScanline writes as many bytes as libtiff computes for a row, so a differing size
    // would run over the row's place in the buffer.
    if (static_cast<std::size_t>(TIFFScanlineSize(tiff)) != decoded.image.row_bytes())
      return fail("the rows have an unexpected size");
    for (std::uint32_t y = 0; y < height; ++y)
      if (TIFFReadScanline(tiff, decoded.image.data.data() + y * decoded.image.row_bytes(), y) < 0)
        return fail("a row could not be read");
    return decoded;
  }
  // Everything else (palettes, bilevel, CMYK, tiles, planes) through libtiff's RGBA reader.
  if (auto fits = check_limits(width, height, 4, request.limits); !fits)
    return std::unexpected(fits.error());
  decoded.image = make_image(width, height, 4, SampleType::U8);
  // libtiff's plain RGBA call puts the bottom row first, hence the explicit top-left orientation.
  // The final 0 lets it carry on after a block it cannot decode, so a partly damaged picture can
  // still be shown.
  if (!TIFFReadRGBAImageOriented(tiff, width, height,
                                 reinterpret_cast<std::uint32_t*>(decoded.image.data.data()),
                                 ORIENTATION_TOPLEFT, 0))
    return fail("the picture could not be read");
  // ABGR in a 32-bit word, so R, G, B, A bytes on a little-endian machine already.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < decoded.image.data.size(); i += 4)
      std::reverse(decoded.image.data.begin() + static_cast<long>(i),
                   decoded.image.data.begin() + static_cast<long>(i) + 4);
  }
  return decoded;
}

}  // namespace diver::files::previews::codecs
