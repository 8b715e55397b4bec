/*
 * Turns an encoded picture into pixels within the caller's size and memory limits. decode_image
 * peeks at the first bytes to choose a format, falls back to the caller's extension hint, and
 * passes the source to one decoder. PNG, JPEG and GIF pull their bytes through callbacks while
 * decoding; the other decoders receive the whole file in memory. Failures come back as text in
 * std::expected. libpng and libjpeg report errors by longjmp, so their state lives in structs the
 * callbacks can reach, and nothing with a destructor may be alive in a callback when it jumps.
 */
#include "files/previews/image_decode.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include <fmt/format.h>
#include <gif_lib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>

#include "files/previews/image_codecs.h"

namespace diver::files::previews {
namespace {

// Keys are lower case because decode_image lowers the hint and compares exactly. Formats without a
// decoder are listed too, so that their extension gives "is not supported" instead of "was not
// recognized". Hdr and Farbfeld have no entry and are found by signature alone.
constexpr std::array<std::pair<std::string_view, ImageFormat>, 17> kExtensions = {{
    {"png", ImageFormat::Png},
    {"jpg", ImageFormat::Jpeg},
    {"jpeg", ImageFormat::Jpeg},
    {"jpe", ImageFormat::Jpeg},
    {"jfif", ImageFormat::Jpeg},
    {"gif", ImageFormat::Gif},
    {"bmp", ImageFormat::Bmp},
    {"ico", ImageFormat::Ico},
    {"tif", ImageFormat::Tiff},
    {"tiff", ImageFormat::Tiff},
    {"webp", ImageFormat::WebP},
    {"avif", ImageFormat::Avif},
    {"qoi", ImageFormat::Qoi},
    {"pnm", ImageFormat::Pnm},
    {"tga", ImageFormat::Tga},
    {"dds", ImageFormat::Dds},
    {"exr", ImageFormat::OpenExr},
}};

// These names end up in error texts. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a format is added.
std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "Png";
    case ImageFormat::Jpeg:
      return "Jpeg";
    case ImageFormat::Gif:
      return "Gif";
    case ImageFormat::Bmp:
      return "Bmp";
    case ImageFormat::Ico:
      return "Ico";
    case ImageFormat::Tiff:
      return "Tiff";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Avif:
      return "Avif";
    case ImageFormat::Qoi:
      return "Qoi";
    case ImageFormat::Pnm:
      return "Pnm";
    case ImageFormat::Tga:
      return "Tga";
    case ImageFormat::Dds:
      return "Dds";
    case ImageFormat::Hdr:
      return "Hdr";
    case ImageFormat::OpenExr:
      return "OpenExr";
    case ImageFormat::Farbfeld:
      return "Farbfeld";
  }
  return "unknown";
}

// The size test comes first so that memcmp never reads past a head shorter than the signature.
bool starts_with(std::span<const std::uint8_t> head, std::string_view signature) {
  return head.size() >= signature.size() &&
         std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

// Changes A to Z only, whatever the locale, so the bytes of non-ASCII characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- PNG --------------------------------------------------------------------------------------

struct PngContext {
  ByteSource* source = nullptr;
  // Holds the first failure only. png_read_source stores the source's own message here before it
  // raises its generic error, and png_failed then leaves it alone.
  std::string failure;
};

// libpng requires that an error handler does not return. This one jumps to the setjmp in
// decode_png, which releases the libpng structs and builds the result.
void png_failed(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  if (context->failure.empty()) context->failure = message;
  png_longjmp(png, 1);
}

// Registered because libpng prints warnings to stderr when it has no handler.
void png_warned(png_structp, png_const_charp) {}

// libpng expects exactly `length` bytes or an error, while a source may give fewer per call, so
// this loops until the request is filled, the source ends or a read fails.
void png_read_source(png_structp png, png_bytep out, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  // png_error jumps out: nothing with a destructor may be alive when it is called.
  std::size_t done = 0;
  bool ended = false;
  while (done < length && !ended && context->failure.empty()) {
    std::size_t count = 0;
    {
      // The inner braces matter: `got` may own an error string, and it must be destroyed before
      // png_error below jumps out.
      auto got = context->source->read(std::span(out + done, length - done));
      if (got)
        count = *got;
      else
        context->failure = got.error();
    }
    // A read of zero bytes means the end of the source. A failed read leaves count at zero as
    // well, and the stored failure tells the two apart.
    ended = count == 0;
    done += count;
  }
  if (!context->failure.empty()) png_error(png, "read failed");
  if (done < length) png_error(png, "unexpected end of file");
}

// ---- JPEG -------------------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: the callbacks receive a pointer to the manager and cast it to
  // JpegError.
  jpeg_error_mgr manager;
  // Filled by setjmp in decode_jpeg and valid only while that call is running.
  std::jmp_buf jump;
  std::string failure;
  std::string refusal;  // a limit of ours, not the file's fault
};

// Far more scans than any encoder's progression writes. Every scan is one more pass over the
// whole coefficient buffer, so a file of thousands of tiny scans would hold the decoder for
// minutes on a picture well within the memory budget.
constexpr int kMaxJpegScans = 256;

// libjpeg calls this progress hook repeatedly while it decodes. input_scan_number counts the scans
// begun so far, so scan 256 still passes and scan 257 stops the decoding.
void jpeg_watch_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans) return;
  auto* error = reinterpret_cast<JpegError*>(info->err);
  // The text is moved into the error struct before the jump, so no temporary string is alive when
  // longjmp runs.
  error->refusal =
      fmt::format("Format error decoding Jpeg: the picture has more than {} scans", kMaxJpegScans);
  std::longjmp(error->jump, 1);
}

// What libjpeg keeps beside the picture: a file of several scans is gathered whole as DCT
// coefficients (64 of 2 bytes per block) before any row comes out.
std::uint64_t jpeg_coefficient_bytes(j_decompress_ptr info) {
  // A file of a single scan is decoded row by row and needs no coefficient buffer for the whole
  // picture.
  if (!jpeg_has_multiple_scans(info)) return 0;
  std::uint64_t bytes = 0;
  for (int i = 0; i < info->num_components; ++i) {
    const jpeg_component_info& component = info->comp_info[i];
    // libjpeg pads each component to a multiple of its sampling factor: 375 blocks with a factor
    // of 2 take the room of 376.
    const auto round_up = [](std::uint64_t value, std::uint64_t unit) {
      return (value + unit - 1) / unit * unit;
    };
    bytes += round_up(component.width_in_blocks, static_cast<unsigned>(component.h_samp_factor)) *
             round_up(component.height_in_blocks, static_cast<unsigned>(component.v_samp_factor)) *
             sizeof(JBLOCK);
  }
  return bytes;
}

// Replaces libjpeg's default handler, which would exit the process. The message is formatted into
// a plain array, which has no destructor for the jump to skip.
void jpeg_failed(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  if (error->failure.empty()) error->failure = text;
  std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages, so damage that libjpeg can work around neither prints
// anything nor ends the decoding.
void jpeg_quiet(j_common_ptr, int) {}

struct JpegSource {
  // Must stay the first member: jpeg_fill and jpeg_skip cast info->src back to JpegSource.
  jpeg_source_mgr manager;
  ByteSource* source;
  // Points at a string in decode_jpeg. A failed read does not jump; it is noted here and reported
  // when the decoding ends either way.
  std::string* read_failure;
  std::array<JOCTET, 8192> buffer;
};

// Nothing to prepare: the reader starts zeroed, so the buffer counts as empty and the first byte
// wanted leads to jpeg_fill.
void jpeg_init_source(j_decompress_ptr) {}

// Returns TRUE in every case, because FALSE would ask libjpeg to suspend and decode_jpeg has no
// code to resume it. A read error is recorded and then treated like the end of the data, which
// brings the decoding to a close.
boolean jpeg_fill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  auto got = source->source->read(std::span(source->buffer.data(), source->buffer.size()));
  std::size_t count = got ? *got : 0;
  if (!got && source->read_failure->empty()) *source->read_failure = got.error();
  if (count == 0) {
    // A cut file ends in a made-up end marker, as libjpeg's own sources do.
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    count = 2;
  }
  source->manager.next_input_byte = source->buffer.data();
  source->manager.bytes_in_buffer = count;
  return TRUE;
}

// Skips across refills. With 3000 bytes buffered and 10000 to skip, it drops the 3000, refills
// 8192, drops 7000 and leaves 1192. Past the end of the data each refill still supplies two bytes,
// so the loop always ends. A count of zero or less does nothing.
void jpeg_skip(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  while (count > 0) {
    if (source->manager.bytes_in_buffer == 0) jpeg_fill(info);
    const auto step =
        std::min<std::size_t>(static_cast<std::size_t>(count), source->manager.bytes_in_buffer);
    source->manager.next_input_byte += step;
    source->manager.bytes_in_buffer -= step;
    count -= static_cast<long>(step);
  }
}

void jpeg_term_source(j_decompress_ptr) {}

// ---- GIF --------------------------------------------------------------------------------------

int gif_read(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<ByteSource*>(gif->UserData);
  int done = 0;
  // giflib treats a short count as an error, so short reads are gathered here until the request is
  // full. The end of the data and a failed read look the same to giflib, which then reports an
  // error of its own.
  while (done < length) {
    auto got = source->read(std::span(out + done, static_cast<std::size_t>(length - done)));
    if (!got || *got == 0) break;
    done += static_cast<int>(*got);
  }
  return done;
}

std::string gif_error(int code) {
  // GifErrorString gives null for a code it does not know, and a std::string must not be built
  // from null.
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string(text) : fmt::format("GIF error {}", code);
}

}  // namespace

// Looks at no more than 12 bytes, fewer than the 16 decode_image peeks; a longer signature would
// need a longer peek there. A short head just fails the tests it cannot satisfy. Tga has no test
// here, so it is reached through the extension hint alone.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(head, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return ImageFormat::Gif;
  // RIFF is a container shared with other kinds of file. Bytes 4 to 7 hold a length, so the type
  // is tested at offset 8.
  if (head.size() >= 12 && starts_with(head, "RIFF") &&
      std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  // The explicit length keeps the zero bytes. A bare literal would be cut at its first zero, and
  // the Ico signature below would become empty and match every file. The two forms here are the
  // little-endian and big-endian byte orders.
  if (starts_with(head, std::string_view("II*\0", 4)) ||
      starts_with(head, std::string_view("MM\0*", 4)))
    return ImageFormat::Tiff;
  if (starts_with(head, std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (starts_with(head, "BM")) return ImageFormat::Bmp;
  if (starts_with(head, "qoif")) return ImageFormat::Qoi;
  if (starts_with(head, "DDS ")) return ImageFormat::Dds;
  if (starts_with(head, "#?RADIANCE")) return ImageFormat::Hdr;
  if (starts_with(head, "\x76\x2f\x31\x01")) return ImageFormat::OpenExr;
  if (starts_with(head, "farbfeld")) return ImageFormat::Farbfeld;
  // The first four bytes hold the size of the leading box, which varies, so the comparison starts
  // at its type.
  if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftypavif", 8) == 0)
    return ImageFormat::Avif;
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7')
    return ImageFormat::Pnm;
  return std::nullopt;
}

// Expects a bare file name, not a path. "photo.JPG" gives "JPG" with its case kept and "a.tar.gz"
// gives "gz"; "photo", "photo." and ".photo" give nothing.
std::optional<std::string> name_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

// at_ never passes the size of bytes_, so the subtraction cannot wrap. At the end the count is
// zero, which the callers take as the end of the source.
std::expected<std::size_t, std::string> MemorySource::read(std::span<std::uint8_t> out) {
  const std::size_t count = std::min(out.size(), bytes_.size() - at_);
  std::memcpy(out.data(), bytes_.data() + at_, count);
  at_ += count;
  return count;
}

// Leaves at_ where it is, so the next read returns the same bytes again. The view is shorter than
// asked for near the end and points into the caller's memory.
std::expected<std::span<const std::uint8_t>, std::string> MemorySource::peek(std::size_t count) {
  return bytes_.subspan(at_, std::min(count, bytes_.size() - at_));
}

namespace codecs {

std::expected<void, std::string> check_limits(std::uint64_t width, std::uint64_t height,
                                              std::uint64_t bytes_per_pixel,
                                              const DecodeLimits& limits) {
  // Testing the sides first also bounds the product below. Values equal to a limit pass, and so
  // does a side of zero, which decode_image refuses later. A 4000 by 3000 picture at 4 bytes per
  // pixel counts as 48,000,000 bytes.
  if (width > limits.max_width || height > limits.max_height)
    return std::unexpected(std::string(kSizeLimit));
  if (width * height * bytes_per_pixel > limits.max_bytes)
    return std::unexpected(std::string(kMemoryLimit));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_rest(ByteSource& source) {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65'536> chunk;
  for (;;) {
    auto got = source.read(chunk);
    if (!got) return std::unexpected(got.error());
    // Only a read of zero bytes ends the loop; a partly filled chunk is appended and reading goes
    // on.
    if (*got == 0) return bytes;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
  }
}

namespace {

// The header chunk, which must come first, before libpng sees it: libpng sizes its row buffers
// from it as soon as it starts, so a claimed width of millions would cost gigabytes before any
// check of ours ran. The bytes per pixel are the least the colour type decodes to (a palette
// may still gain alpha); the exact check follows once libpng has the whole header.
std::expected<void, std::string> check_png_header(ByteSource& source, const DecodeLimits& limits) {
  // 26 bytes reach as far as the colour type: 8 of signature, 4 of chunk length, 4 of chunk name,
  // then width at 16, height at 20, depth at 24 and colour type at 25. Peeking leaves them in
  // place for libpng.
  auto head = source.peek(26);
  if (!head) return std::unexpected(head.error());
  const std::span<const std::uint8_t> bytes = *head;
  if (bytes.size() < 26 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return {};  // libpng tells what is wrong
  // PNG stores numbers high byte first: 00 00 04 00 is 1024. The casts come before the shifts so
  // that a high byte of 128 or more does not shift into the sign bit of an int.
  const auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 |
           static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  const std::uint32_t width = be32(16);
  const std::uint32_t height = be32(20);
  const unsigned depth = bytes[24];
  const unsigned colour = bytes[25];
  // Depths below 8 bits are counted as one byte, since decode_png expands them.
  const std::uint64_t sample = depth == 16 ? 2 : 1;
  std::uint64_t channels = 1;
  if (colour == PNG_COLOR_TYPE_PALETTE || colour == PNG_COLOR_TYPE_RGB)
    channels = 3;
  else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    channels = 2;
  else if (colour == PNG_COLOR_TYPE_RGB_ALPHA)
    channels = 4;
  // In a palette picture the depth is that of the index, while the colours have 8 bits, so the
  // sample size is left out. A 1000 by 1000 picture counts as 3,000,000 bytes with a palette and
  // 8,000,000 as 16-bit RGB with alpha.
  return check_limits(width, height, channels * (colour == PNG_COLOR_TYPE_PALETTE ? 1 : sample),
                      limits);
}

}  // namespace

Result decode_png(ByteSource& source, const DecodeRequest& request) {
  if (auto fits = check_png_header(source, request.limits); !fits)
    return std::unexpected(fits.error());
  PngContext context{&source, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, png_failed, png_warned);
  if (png == nullptr) return std::unexpected(std::string("the PNG decoder could not start"));
  png_infop info = png_create_info_struct(png);
  // These objects are declared before setjmp because they must survive a jump back to it. The
  // error branch then leaves by an ordinary return, which runs their destructors.
  Decoded decoded;
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> row_buffer;
  std::string refusal;
  // Errors raised by libpng and our own refusal after the header both land here. The refusal is
  // returned without the "Format error" prefix, as the file itself is not at fault.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!refusal.empty()) return std::unexpected(refusal);
    return std::unexpected(context.failure.empty()
                               ? std::string("Format error decoding Png")
                               : fmt::format("Format error decoding Png: {}", context.failure));
  }
  // Tested only now because png_error needs the jump target set above.
  if (info == nullptr) png_error(png, "the PNG decoder could not start");
  png_set_read_fn(png, &context, png_read_source);
  // Ours are checked above with their own texts; libpng's stand behind them.
  png_set_user_limits(png, request.limits.max_width, request.limits.max_height);
  png_set_chunk_malloc_max(png, request.limits.max_bytes);
  // Text, colour profiles and metadata are never shown, and libpng would inflate the compressed
  // ones whole (a few kilobytes of zTXt are a hundred megabytes of text): they are passed over.
  static constexpr png_byte kUnused[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf";
  // The list is six names of five bytes each, the last zero being the literal's own terminator, so
  // the count has to follow any change to it. It must be set before png_read_info, which already
  // reads the chunks ahead of the picture.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused, 6);
  // A preview does not verify checksums: a damaged byte shows as a damaged pixel, and the sums
  // cost a tenth of the decoding time of a large picture.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  // The option above covers the checksum of each chunk; this one covers the Adler-32 sum over the
  // decompressed data, where the libpng build offers it.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // The conversions must all be requested before png_read_update_info. Together they leave whole
  // samples of 8 or 16 bits in one to four channels: a 2-bit palette picture with transparency
  // becomes 8-bit RGB with alpha.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // PNG stores 16-bit samples high byte first, so they are swapped on little-endian machines to be
  // read as native numbers.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  // From here on info describes the converted rows rather than the file, which is why channels,
  // depth and row size are asked for after this call.
  png_read_update_info(png, info);
  const auto channels = static_cast<std::uint8_t>(png_get_channels(png, info));
  const bool wide = png_get_bit_depth(png, info) == 16;
  // Transparency may have added a channel since the header check: a 1000 by 1000 palette picture
  // counted as 3,000,000 bytes there and counts as 4,000,000 here.
  if (auto fits = check_limits(width, height, channels * (wide ? 2u : 1u), request.limits); !fits)
    refusal = fits.error();
  // The jump waits until the `if` above has ended, so that the error string in `fits` is already
  // destroyed.
  if (!refusal.empty()) png_longjmp(png, 1);
  const SampleType sample = wide ? SampleType::U16 : SampleType::U8;
  // An interlaced picture has its full rows only after the last pass, so it cannot be handed over
  // row by row. When the consumer's begin returns false, the picture is decoded whole below.
  if (request.rows != nullptr && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
      request.rows->begin(width, height, channels, sample)) {
    // Row by row: the picture is never held whole.
    row_buffer.resize(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row_buffer.data(), nullptr);
      // The same buffer serves every row, so the consumer must be done with it before the next
      // call. A damaged file can still fail halfway, after some rows have been delivered.
      request.rows->row(row_buffer.data());
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    decoded.stored_width = width;
    decoded.stored_height = height;
    // The image stays empty in this case, and the flag keeps decode_image from refusing it as a
    // picture without size.
    decoded.streamed = true;
    return decoded;
  }
  decoded.image = make_image(width, height, channels, sample);
  // libpng writes straight into the image through these pointers, so its data must not be resized
  // until the reading is done.
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = decoded.image.data.data() + y * decoded.image.row_bytes();
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its last row still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  decoded.stored_width = width;
  decoded.stored_height = height;
  return decoded;
}

// The order carries the limits: header, size check, choice of reduction, memory check, and only
// then the start of decompression, where libjpeg makes its large allocations.
Result decode_jpeg(ByteSource& source, const DecodeRequest& request) {
  jpeg_decompress_struct info{};
  JpegError error{};
  std::string read_failure;
  JpegSource reader{};
  Decoded decoded;
  std::vector<std::uint8_t> cmyk_row;
  jpeg_progress_mgr progress{};
  // jpeg_std_error fills in every handler, so the two of ours are set after it. All of this
  // precedes jpeg_create_decompress, which can already raise an error.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_failed;
  error.manager.emit_message = jpeg_quiet;
  // The struct was zeroed at its declaration, so it can be destroyed even when creation itself
  // failed. The causes are tried from the most specific: our refusal, then the source's failure,
  // which usually brings on a libjpeg error of its own, then memory, then libjpeg's text.
  if (setjmp(error.jump)) {
    const int code = error.manager.msg_code;
    jpeg_destroy_decompress(&info);
    if (!error.refusal.empty()) return std::unexpected(error.refusal);
    if (!read_failure.empty()) return std::unexpected(read_failure);
    // libjpeg's own allocations ran past what the budget left it.
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY)
      return std::unexpected(std::string(kMemoryLimit));
    return std::unexpected(fmt::format("Format error decoding Jpeg: {}", error.failure));
  }
  jpeg_create_decompress(&info);
  // Set after jpeg_create_decompress, which clears the struct apart from the error manager and
  // client data. The same holds for info.src below.
  progress.progress_monitor = jpeg_watch_scans;
  info.progress = &progress;
  reader.manager.init_source = jpeg_init_source;
  reader.manager.fill_input_buffer = jpeg_fill;
  reader.manager.skip_input_data = jpeg_skip;
  reader.manager.resync_to_restart = jpeg_resync_to_restart;
  reader.manager.term_source = jpeg_term_source;
  reader.source = &source;
  reader.read_failure = &read_failure;
  info.src = &reader.manager;
  jpeg_read_header(&info, TRUE);
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const std::uint8_t channels = grey ? 1 : 3;
  // Checks the size stored in the file, so a picture over the limit is refused even if it would be
  // reduced below it.
  if (auto fits = check_limits(info.image_width, info.image_height, channels, request.limits);
      !fits)
    error.refusal = fits.error();
  if (!error.refusal.empty()) std::longjmp(error.jump, 1);
  // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so the loop below does that last
  // step.
  info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // The largest reduction that still leaves at least the pixels the caller needs.
  unsigned denominator = 1;
  // Tries the strongest reduction first. For 4000 by 3000 with at least 600 by 400 needed, 8 gives
  // 500 by 375, which is too small, and 4 gives 1000 by 750, which is taken. A min_width of zero
  // means full size.
  for (unsigned candidate : {8u, 4u, 2u}) {
    const auto w = (info.image_width + candidate - 1) / candidate;
    const auto h = (info.image_height + candidate - 1) / candidate;
    if (request.min_width > 0 && w >= request.min_width && h >= request.min_height) {
      denominator = candidate;
      break;
    }
  }
  info.scale_num = 1;
  info.scale_denom = denominator;
  // Fills in output_width and output_height without starting the decompression, so the budget can
  // be worked out first.
  jpeg_calc_output_dimensions(&info);
  // The picture we hold and what libjpeg keeps to make it share the one budget, checked before
  // any scan is read.
  const std::uint64_t picture =
      static_cast<std::uint64_t>(info.output_width) * info.output_height * channels +
      (cmyk ? static_cast<std::uint64_t>(info.output_width) * 4 : 0);
  // Reduction shrinks the picture but not the coefficients. A progressive 4000 by 3000 file with
  // chroma halved both ways keeps 282,000 blocks, or 36,096,000 bytes, even when the RGB result of
  // 1000 by 750 takes only 2,250,000.
  if (picture + jpeg_coefficient_bytes(&info) > request.limits.max_bytes)
    error.refusal = std::string(kMemoryLimit);
  if (!error.refusal.empty()) std::longjmp(error.jump, 1);
  // The subtraction cannot wrap, because the check above has already refused a picture larger than
  // the budget.
  info.mem->max_memory_to_use = static_cast<long>(request.limits.max_bytes - picture);
  jpeg_start_decompress(&info);
  decoded.image = make_image(info.output_width, info.output_height, channels, SampleType::U8);
  if (cmyk) cmyk_row.resize(static_cast<std::size_t>(info.output_width) * 4);
  // jpeg_read_scanlines advances output_scanline itself, so the row address is worked out before
  // the call. The source never suspends, so the loop does not stall.
  while (info.output_scanline < info.output_height) {
    std::uint8_t* row =
        decoded.image.data.data() + info.output_scanline * decoded.image.row_bytes();
    JSAMPROW target = cmyk ? cmyk_row.data() : row;
    jpeg_read_scanlines(&info, &target, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted: each value is the amount of white left.
      for (std::uint32_t x = 0; x < info.output_width; ++x) {
        // k scales the other three channels: a value of 200 with k at 128 gives 25600 / 255 = 100,
        // and k at 0 gives black.
        const unsigned k = cmyk_row[x * 4 + 3];
        for (int ch = 0; ch < 3; ++ch)
          row[x * 3 + ch] = static_cast<std::uint8_t>(cmyk_row[x * 4 + ch] * k / 255);
      }
    }
  }
  // The stored size is that of the file, while the image may have been reduced.
  decoded.stored_width = info.image_width;
  decoded.stored_height = info.image_height;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // A failed read ended the data with a made-up marker, and libjpeg may have filled in the missing
  // part without an error. Without this test such a picture would pass as complete.
  if (!read_failure.empty()) return std::unexpected(read_failure);
  return decoded;
}

Result decode_gif(ByteSource& source, const DecodeRequest& request) {
  int code = 0;
  GifFileType* gif = DGifOpen(&source, gif_read, &code);
  if (gif == nullptr)
    return std::unexpected(fmt::format("Format error decoding Gif: {}", gif_error(code)));
  // Closes the file on every return below. `failed` reads gif->Error before this destructor runs,
  // because a return value is built before the locals are destroyed.
  struct Closer {
    GifFileType* gif;
    ~Closer() { DGifCloseFile(gif, nullptr); }
  } closer{gif};
  auto failed = [&] {
    return std::unexpected(fmt::format("Format error decoding Gif: {}", gif_error(gif->Error)));
  };
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (auto fits = check_limits(width, height, 4, request.limits); !fits)
    return std::unexpected(fits.error());
  // No colour index is negative, so -1 means that nothing is transparent until a graphics control
  // block says otherwise.
  int transparent = -1;
  // Walks the records up to the first image, which is the only one decoded, and picks up the
  // transparent colour on the way.
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return failed();
    if (record == TERMINATE_RECORD_TYPE)
      return std::unexpected(std::string("Format error decoding Gif: the file holds no frame"));
    if (record == EXTENSION_RECORD_TYPE) {
      int kind = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &kind, &block) == GIF_ERROR) return failed();
      // block[0] is the length of the block and the fields follow it: bit 0 of block[1] says that
      // a transparent colour is given and block[4] is its index. The length test makes sure the
      // index is there.
      if (kind == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1))
        transparent = block[4];
      // The remaining sub-blocks must be read even though they are unused, or the next record
      // would be looked for in the middle of this one.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failed();
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return failed();
    const GifImageDesc& frame = gif->Image;
    // A frame's own colours take precedence over the shared ones. Both may be missing, and then no
    // pixel is drawn.
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
      return std::unexpected(std::string("Format error decoding Gif: the frame has no size"));
    // The frame is clipped to the screen: only rows and columns inside it are drawn, and the
    // decoding stops after the last row that reaches the screen.
    const std::uint64_t left = static_cast<std::uint64_t>(frame.Left);
    const std::uint64_t top = static_cast<std::uint64_t>(frame.Top);
    const std::uint64_t frame_width = static_cast<std::uint64_t>(frame.Width);
    // On a screen 100 wide, a frame 50 wide at 80 shows 20 columns. The comparison comes first
    // because width - left would wrap for a frame that starts beyond the edge.
    const std::uint64_t shown_columns = left < width ? std::min(frame_width, width - left) : 0;
    const std::uint64_t shown_rows =
        top < height
            ? std::min<std::uint64_t>(static_cast<std::uint64_t>(frame.Height), height - top)
            : 0;
    // Maps the position of a row in the file to its place in the frame. An interlaced frame of 10
    // rows is stored as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    std::vector<int> order;
    if (frame.Interlace) {
      for (int pass : {0, 1, 2, 3}) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.Height; ++y) order.push_back(y);
    }
    // Counts the stored rows up to the last one that is shown. If only rows 0 to 2 of that 10-row
    // frame are on the screen, row 1 comes sixth, so six rows are decoded.
    std::size_t rows_needed = 0;
    if (shown_columns > 0)
      for (std::size_t i = 0; i < order.size(); ++i)
        if (static_cast<std::uint64_t>(order[i]) < shown_rows) rows_needed = i + 1;
    // Rows outside the screen must still be decoded to reach the later ones; those pixels count
    // against the budget beside the screen, so a frame that claims far more than its screen is
    // refused before it is decoded.
    const std::uint64_t discarded = frame_width * rows_needed - shown_columns * shown_rows;
    if (static_cast<std::uint64_t>(width) * height * 4 + discarded > request.limits.max_bytes)
      return std::unexpected(std::string(kMemoryLimit));
    Decoded decoded;
    decoded.image = make_image(width, height, 4, SampleType::U8);
    std::vector<GifPixelType> line(rows_needed > 0 ? static_cast<std::size_t>(frame.Width) : 0);
    for (std::size_t i = 0; i < rows_needed; ++i) {
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return failed();
      const auto y = static_cast<std::uint64_t>(order[i]);
      // Such a row was decoded only to move on to the next one.
      if (y >= shown_rows) continue;
      std::uint8_t* out = decoded.image.data.data() + ((top + y) * width + left) * 4;
      for (std::uint64_t x = 0; x < shown_columns; ++x, out += 4) {
        const int index = line[x];
        // A skipped pixel stays as make_image left it. The last test keeps an index beyond the
        // colour table from reading past its end.
        if (index == transparent || map == nullptr || index >= map->ColorCount) continue;
        out[0] = map->Colors[index].Red;
        out[1] = map->Colors[index].Green;
        out[2] = map->Colors[index].Blue;
        out[3] = 255;
      }
    }
    decoded.stored_width = width;
    decoded.stored_height = height;
    return decoded;
  }
}

namespace {

// The first frame of an animation on its canvas: the frame is drawn at its offset and the rest
// of the canvas stays transparent, as it is before any frame is shown (the file's background
// colour is only a hint, which players ignore). The first frame replaces nothing, so it is
// decoded straight into its place.
Result decode_webp_first_frame(std::span<const std::uint8_t> bytes, const DecodeRequest& request) {
  const WebPData data{bytes.data(), bytes.size()};
  // The demuxer keeps pointing into `bytes`, so they must stay in place until it is deleted.
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr)
    return std::unexpected(std::string("Format error decoding WebP: the animation is damaged"));
  struct Closer {
    WebPDemuxer* demux;
    ~Closer() { WebPDemuxDelete(demux); }
  } closer{demux};
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  if (auto fits = check_limits(width, height, 4, request.limits); !fits)
    return std::unexpected(fits.error());
  WebPIterator frame;
  // Frames are numbered from 1 here; 0 would ask for the last one.
  if (!WebPDemuxGetFrame(demux, 1, &frame))
    return std::unexpected(std::string("Format error decoding WebP: the animation has no frame"));
  // Declared after the closer so that it is destroyed before it: the iterator has to be released
  // while the demuxer still exists.
  struct Releaser {
    WebPIterator* frame;
    ~Releaser() { WebPDemuxReleaseIterator(frame); }
  } releaser{&frame};
  Decoded decoded;
  decoded.image = make_image(width, height, 4, SampleType::U8);
  decoded.stored_width = width;
  decoded.stored_height = height;
  // The demuxer has checked that the frame lies within the canvas.
  const std::size_t stride = decoded.image.row_bytes();
  // A frame at x 10 and y 5 on a canvas with a stride of 800 bytes starts at 5 * 800 + 10 * 4 =
  // 4040.
  const std::size_t at = static_cast<std::size_t>(frame.y_offset) * stride +
                         static_cast<std::size_t>(frame.x_offset) * 4;
  // The stride is the canvas's, not the frame's, so each row lands below the last at the same
  // offset. The size passed is what remains after `at`, which bounds the writing to the buffer.
  if (WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, decoded.image.data.data() + at,
                         decoded.image.data.size() - at, static_cast<int>(stride)) == nullptr)
    return std::unexpected(std::string("Format error decoding WebP: the first frame is damaged"));
  return decoded;
}

}  // namespace

Result decode_webp(std::span<const std::uint8_t> bytes, const DecodeRequest& request) {
  WebPBitstreamFeatures features;
  // Reads the header only, so the size is known and checked before anything is allocated.
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(std::string("Format error decoding WebP: the header is damaged"));
  if (features.has_animation) return decode_webp_first_frame(bytes, request);
  const std::uint8_t channels = features.has_alpha ? 4 : 3;
  if (auto fits =
          check_limits(static_cast<std::uint64_t>(features.width),
                       static_cast<std::uint64_t>(features.height), channels, request.limits);
      !fits)
    return std::unexpected(fits.error());
  Decoded decoded;
  decoded.image = make_image(static_cast<std::uint32_t>(features.width),
                             static_cast<std::uint32_t>(features.height), channels, SampleType::U8);
  const int stride = static_cast<int>(decoded.image.row_bytes());
  const auto size = decoded.image.data.size();
  // The call has to match the channel count chosen above, since the stride and the buffer size
  // were derived from it.
  const std::uint8_t* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), decoded.image.data.data(), size, stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), decoded.image.data.data(), size, stride);
  if (done == nullptr)
    return std::unexpected(std::string("Format error decoding WebP: the picture is damaged"));
  decoded.stored_width = decoded.image.width;
  decoded.stored_height = decoded.image.height;
  return decoded;
}

}  // namespace codecs

// The content decides before the name: the hint is used only when no signature matches, so a PNG
// named "photo.jpg" is decoded as PNG.
std::expected<Decoded, std::string> decode_image(ByteSource& source, const DecodeRequest& request) {
  auto head = source.peek(16);
  if (!head) return std::unexpected(head.error());
  std::optional<ImageFormat> format = sniff_image_format(*head);
  if (!format && request.hint) {
    const std::string extension = ascii_lower(*request.hint);
    for (const auto& [name, known] : kExtensions)
      if (name == extension) format = known;
    if (!format)
      return std::unexpected(fmt::format(
          "The file extension `.{}` was not recognized as an image format", *request.hint));
  }
  if (!format) return std::unexpected(std::string(kFormatUnknown));
  // `bytes` lives only until the decoder returns, so a result must not point into it.
  auto whole = [&](auto decode) -> codecs::Result {
    auto bytes = codecs::read_rest(source);
    if (!bytes) return std::unexpected(bytes.error());
    return decode(std::span<const std::uint8_t>(*bytes), request);
  };
  codecs::Result decoded;
  switch (*format) {
    case ImageFormat::Png:
      decoded = codecs::decode_png(source, request);
      break;
    case ImageFormat::Jpeg:
      decoded = codecs::decode_jpeg(source, request);
      break;
    case ImageFormat::Gif:
      decoded = codecs::decode_gif(source, request);
      break;
    case ImageFormat::WebP:
      decoded = whole(codecs::decode_webp);
      break;
    case ImageFormat::Tiff:
      decoded = whole(codecs::decode_tiff);
      break;
    case ImageFormat::Bmp:
      decoded = whole(codecs::decode_bmp);
      break;
    case ImageFormat::Ico:
      decoded = whole(codecs::decode_ico);
      break;
    // Reached by formats that are recognized but have no decoder here; a file starting with "qoif"
    // is told that Qoi is not supported.
    default:
      return std::unexpected(
          fmt::format("The image format {} is not supported", format_name(*format)));
  }
  // A picture without pixels (a GIF screen of width 0, say) has nothing to scale.
  if (decoded && !decoded->streamed && (decoded->image.width == 0 || decoded->image.height == 0))
    return std::unexpected(
        fmt::format("Format error decoding {}: the picture has no size", format_name(*format)));
  return decoded;
}

// Takes the same path as any other source, so the limits and error texts are the same. `bytes`
// must stay valid until the call returns.
std::expected<Decoded, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                       const DecodeRequest& request) {
  MemorySource source(bytes);
  return decode_image(source, request);
}

}  // namespace diver::files::previews
