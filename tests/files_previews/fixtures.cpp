#include "fixtures.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "files/previews/image_decode.h"

namespace diver::testing {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void to_vector(png_structp png, png_bytep bytes, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), bytes, bytes + length);
}

int colour_type_of(std::uint8_t channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    default:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

}  // namespace

Image two_tone(std::uint32_t width, std::uint32_t height, std::uint8_t channels, SampleType sample,
               std::vector<std::uint8_t> left, std::vector<std::uint8_t> right) {
  Image image = files::previews::make_image(width, height, channels, sample);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint8_t c = 0; c < channels; ++c) {
        const std::uint8_t v = x < width / 2 ? left[c] : right[c];
        std::uint8_t* at = image.data.data() +
                           (static_cast<std::size_t>(y) * width + x) * image.bytes_per_pixel() +
                           c * image.bytes_per_sample();
        if (sample == SampleType::U8) {
          *at = v;
        } else if (sample == SampleType::U16) {
          const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
          std::memcpy(at, &wide, 2);
        } else {
          const float f = v / 255.0f;
          std::memcpy(at, &f, 4);
        }
      }
  return image;
}

std::vector<int> pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  std::vector<int> out;
  const std::uint8_t* at =
      image.data.data() + (static_cast<std::size_t>(y) * image.width + x) * image.bytes_per_pixel();
  for (std::uint8_t c = 0; c < image.channels; ++c) {
    if (image.sample == SampleType::U8) {
      out.push_back(at[c]);
    } else if (image.sample == SampleType::U16) {
      std::uint16_t v;
      std::memcpy(&v, at + c * 2, 2);
      out.push_back((v + 128) / 257);
    } else {
      float v;
      std::memcpy(&v, at + c * 4, 4);
      out.push_back(static_cast<int>(v * 255.0f + 0.5f));
    }
  }
  return out;
}

std::vector<std::uint8_t> png_bytes(const Image& image, PngKind kind) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, to_vector, nullptr);
  const bool palette = kind == PngKind::Palette || kind == PngKind::PaletteWithTransparency;
  std::vector<std::vector<std::uint8_t>> rows(image.height);
  if (palette) {
    // Index 0 for the left colour, 1 for the right one.
    png_color colours[2];
    std::vector<int> left = pixel_at(image, 0, 0), right = pixel_at(image, image.width - 1, 0);
    colours[0] = {static_cast<png_byte>(left[0]), static_cast<png_byte>(left[1]),
                  static_cast<png_byte>(left[2])};
    colours[1] = {static_cast<png_byte>(right[0]), static_cast<png_byte>(right[1]),
                  static_cast<png_byte>(right[2])};
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 2);
    if (kind == PngKind::PaletteWithTransparency) {
      png_byte alpha[1] = {0};
      png_set_tRNS(png, info, alpha, 1, nullptr);
    }
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x)
        rows[y].push_back(x < image.width / 2 ? 0 : 1);
  } else {
    png_set_IHDR(png, info, image.width, image.height, image.sample == SampleType::U16 ? 16 : 8,
                 colour_type_of(image.channels),
                 kind == PngKind::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    for (std::uint32_t y = 0; y < image.height; ++y)
      rows[y].assign(image.data.begin() + static_cast<long>(y * image.row_bytes()),
                     image.data.begin() + static_cast<long>((y + 1) * image.row_bytes()));
  }
  png_write_info(png, info);
  if (image.sample == SampleType::U16 && !palette) png_set_swap(png);
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height,
                                          int colour_type, int bit_depth) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, to_vector, nullptr);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, bit_depth, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_destroy_write_struct(&png, &info);
  // The start of the first data chunk, where a reader has the whole header.
  for (char byte : std::string_view("\0\0\0\0IDAT", 8))
    out.push_back(static_cast<std::uint8_t>(byte));
  return out;
}

std::vector<std::uint8_t> png_with_text(std::size_t chunks, std::size_t inflated_bytes) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](std::string_view type, const std::vector<std::uint8_t>& data) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  };
  auto deflated = [](std::size_t zeros) {
    std::vector<std::uint8_t> packed;
    z_stream stream{};
    deflateInit(&stream, 9);
    std::vector<std::uint8_t> input(1 << 20, 0), buffer(1 << 16);
    for (std::size_t left = zeros;;) {
      const std::size_t step = std::min(left, input.size());
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(step);
      left -= step;
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int status = Z_OK;
      do {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = deflate(&stream, flush);
        packed.insert(packed.end(), buffer.data(), stream.next_out);
      } while (stream.avail_out == 0);
      if (flush == Z_FINISH && status == Z_STREAM_END) break;
    }
    deflateEnd(&stream);
    return packed;
  };
  chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});  // 1 x 1 grey
  std::vector<std::uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const auto body = deflated(inflated_bytes);
  text.insert(text.end(), body.begin(), body.end());
  for (std::size_t i = 0; i < chunks; ++i) chunk("zTXt", text);
  chunk("IDAT", deflated(2));  // the row's filter byte and its one sample
  chunk("IEND", {});
  return out;
}

std::vector<std::uint8_t> jpeg_bytes(const Image& image) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = image.channels;
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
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

namespace {
int gif_write(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}
}  // namespace

std::vector<std::uint8_t> gif_bytes(const Image& rgb) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  std::vector<int> left = pixel_at(rgb, 0, 0), right = pixel_at(rgb, rgb.width - 1, 0);
  GifColorType colours[2] = {
      {static_cast<GifByteType>(left[0]), static_cast<GifByteType>(left[1]),
       static_cast<GifByteType>(left[2])},
      {static_cast<GifByteType>(right[0]), static_cast<GifByteType>(right[1]),
       static_cast<GifByteType>(right[2])}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, static_cast<int>(rgb.width), static_cast<int>(rgb.height), 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(rgb.width), static_cast<int>(rgb.height), false,
                   nullptr);
  std::vector<GifPixelType> line(rgb.width);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    for (std::uint32_t x = 0; x < rgb.width; ++x) line[x] = x < rgb.width / 2 ? 0 : 1;
    EGifPutLine(gif, line.data(), static_cast<int>(rgb.width));
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::vector<std::uint8_t> webp_bytes(const Image& image) {
  std::uint8_t* output = nullptr;
  const int stride = static_cast<int>(image.row_bytes());
  const std::size_t size =
      image.channels == 4 ? WebPEncodeLosslessRGBA(image.data.data(), static_cast<int>(image.width),
                                                   static_cast<int>(image.height), stride, &output)
                          : WebPEncodeLosslessRGB(image.data.data(), static_cast<int>(image.width),
                                                  static_cast<int>(image.height), stride, &output);
  std::vector<std::uint8_t> out(output, output + size);
  WebPFree(output);
  return out;
}

void write_tiff(const std::filesystem::path& path, const Image& image) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<int>(image.bytes_per_sample() * 8));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
               image.sample == SampleType::F32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               image.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (image.channels == 2 || image.channels == 4) {
    std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
  for (std::uint32_t y = 0; y < image.height; ++y)
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(image.data.data() + y * image.row_bytes()),
                      y);
  TIFFClose(tiff);
}

std::vector<std::uint8_t> bmp_bytes(const Image& image) {
  const bool alpha = image.channels == 4;
  const std::uint32_t bpp = alpha ? 32 : 24;
  const std::uint32_t stride = ((image.width * bpp + 31) / 32) * 4;
  const std::uint32_t header = alpha ? 108 : 40;
  std::vector<std::uint8_t> out = {'B', 'M'};
  put32(out, 14 + header + stride * image.height);
  put32(out, 0);
  put32(out, 14 + header);
  put32(out, header);
  put32(out, image.width);
  put32(out, image.height);  // bottom-up
  put16(out, 1);
  put16(out, bpp);
  put32(out, alpha ? 3 : 0);
  put32(out, stride * image.height);
  put32(out, 2835), put32(out, 2835), put32(out, 0), put32(out, 0);
  if (alpha) {
    put32(out, 0x00FF0000), put32(out, 0x0000FF00), put32(out, 0x000000FF), put32(out, 0xFF000000);
    out.resize(14 + header, 0);
  }
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const std::uint32_t y = image.height - 1 - row;
    std::size_t start = out.size();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.data.data() + (y * image.width + x) * image.channels;
      out.push_back(p[2]), out.push_back(p[1]), out.push_back(p[0]);
      if (alpha) out.push_back(p[3]);
    }
    out.resize(start + stride, 0);
  }
  return out;
}

std::vector<std::uint8_t> bmp8_bytes(const Image& rgb) {
  const std::uint32_t stride = ((rgb.width * 8 + 31) / 32) * 4;
  std::vector<std::uint8_t> out = {'B', 'M'};
  put32(out, 14 + 40 + 8 + stride * rgb.height);
  put32(out, 0);
  put32(out, 14 + 40 + 8);
  put32(out, 40);
  put32(out, rgb.width);
  put32(out, static_cast<std::uint32_t>(-static_cast<std::int32_t>(rgb.height)));  // top-down
  put16(out, 1);
  put16(out, 8);
  put32(out, 0), put32(out, 0), put32(out, 0), put32(out, 0);
  put32(out, 2), put32(out, 0);
  for (std::uint32_t x : {0u, rgb.width - 1}) {
    std::vector<int> p = pixel_at(rgb, x, 0);
    out.push_back(static_cast<std::uint8_t>(p[2])), out.push_back(static_cast<std::uint8_t>(p[1]));
    out.push_back(static_cast<std::uint8_t>(p[0])), out.push_back(0);
  }
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    std::size_t start = out.size();
    for (std::uint32_t x = 0; x < rgb.width; ++x) out.push_back(x < rgb.width / 2 ? 0 : 1);
    out.resize(start + stride, 0);
  }
  return out;
}

std::vector<std::uint8_t> ico_bytes(const Image& rgba, bool png_inside) {
  std::vector<std::uint8_t> entry;
  if (png_inside) {
    entry = png_bytes(rgba);
  } else {
    const std::uint32_t mask_stride = ((rgba.width + 31) / 32) * 4;
    put32(entry, 40);
    put32(entry, rgba.width);
    put32(entry, rgba.height * 2);
    put16(entry, 1);
    put16(entry, 32);
    for (int i = 0; i < 6; ++i) put32(entry, 0);
    for (std::uint32_t row = 0; row < rgba.height; ++row) {
      const std::uint32_t y = rgba.height - 1 - row;
      for (std::uint32_t x = 0; x < rgba.width; ++x) {
        const std::uint8_t* p = rgba.data.data() + (y * rgba.width + x) * 4;
        entry.push_back(p[2]), entry.push_back(p[1]), entry.push_back(p[0]), entry.push_back(p[3]);
      }
    }
    entry.resize(entry.size() + mask_stride * rgba.height, 0);
  }
  return ico_holding(entry, static_cast<std::uint8_t>(rgba.width),
                     static_cast<std::uint8_t>(rgba.height));
}

std::vector<std::uint8_t> ico_holding(const std::vector<std::uint8_t>& entry, std::uint8_t width,
                                      std::uint8_t height) {
  std::vector<std::uint8_t> out;
  put16(out, 0), put16(out, 1), put16(out, 1);
  out.push_back(width);
  out.push_back(height);
  out.push_back(0), out.push_back(0);
  put16(out, 1), put16(out, 32);
  put32(out, static_cast<std::uint32_t>(entry.size()));
  put32(out, 22);
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

Image decode_png_data_url(const std::string& url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!url.starts_with(kPrefix))
    throw std::runtime_error("not a PNG data URL: " + url.substr(0, 40));
  const auto bytes = base64_decode(std::string_view(url).substr(kPrefix.size()));
  auto decoded = files::previews::decode_image_bytes(bytes, {});
  if (!decoded) throw std::runtime_error(decoded.error());
  return decoded->image;
}

}  // namespace diver::testing
