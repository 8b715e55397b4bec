/*
 * Scales pictures by area average and turns them into PNG bytes, base64 and data URLs. Scaling
 * works out the weights of both axes once, when an `AreaScaler` is built; each pushed row is then
 * shrunk or stretched across and added, by its vertical weights, to float sums that `finish`
 * converts back to the sample type. Rows must come top to bottom, since the scaler counts them
 * itself. `scale_area_average` drives the same scaler over a picture held whole. `encode_png`
 * collects libpng's output in a vector and turns its error jumps into an error result.
 */
#include "files/previews/image.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace diver::files::previews {
namespace {

// The source pixels an output pixel covers along one axis, with their share of its area.
struct AxisWeights {
  std::vector<std::uint32_t> first;   // first source index per output index
  std::vector<std::uint32_t> count;   // how many source indices follow
  std::vector<std::uint32_t> offset;  // where its weights start in `weights`
  std::vector<float> weights;
};

// Output index o covers the source stretch from o * step to (o + 1) * step, and each source index
// weighs as much as it overlaps that stretch. From 5 to 2 the step is 2.5: output 0 takes indices
// 0, 1, 2 with shares 1, 1, 0.5, stored as 0.4, 0.4, 0.2, and output 1 takes 2, 3, 4 with 0.2,
// 0.4, 0.4. From 2 to 3, the middle output takes half of each source pixel.
AxisWeights axis_weights(std::uint32_t source, std::uint32_t target) {
  AxisWeights axis;
  axis.first.resize(target);
  axis.count.resize(target);
  axis.offset.resize(target);
  const double step = static_cast<double>(source) / static_cast<double>(target);
  for (std::uint32_t o = 0; o < target; ++o) {
    const double begin = o * step;
    const double end = std::min(static_cast<double>(source), (o + 1) * step);
    auto i = static_cast<std::uint32_t>(std::floor(begin));
    const auto last = std::min(source, static_cast<std::uint32_t>(std::ceil(end)));
    axis.first[o] = i;
    axis.offset[o] = static_cast<std::uint32_t>(axis.weights.size());
    double total = 0;
    const std::size_t start = axis.weights.size();
    for (; i < last; ++i) {
      const double share = std::min(end, i + 1.0) - std::max(begin, static_cast<double>(i));
      if (share <= 0) {
        // Weights are matched to source indices by position from `first`, so a skipped leading
        // index must move `first` along.
        if (axis.weights.size() == start) ++axis.first[o];
        continue;
      }
      axis.weights.push_back(static_cast<float>(share));
      total += share;
    }
    axis.count[o] = static_cast<std::uint32_t>(axis.weights.size() - start);
    // The weights of one output index are made to sum to 1, so an evenly coloured area keeps its
    // value and `finish` has nothing left to divide.
    for (std::size_t k = start; k < axis.weights.size(); ++k)
      axis.weights[k] = static_cast<float>(axis.weights[k] / total);
  }
  return axis;
}

// Copied bytewise, because a byte pointer need not be aligned for a 16-bit or float sample.
template <class T>
float load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return static_cast<float>(value);
}

// Integer samples are rounded and held to the type's range, so a sum that float error lifts just
// over 255 stays 255 instead of overflowing the cast. Floats are stored as they are, also above 1.
template <class T>
void store(std::uint8_t* at, float value) {
  T out;
  if constexpr (std::is_floating_point_v<T>) {
    out = value;
  } else {
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    out = static_cast<T>(std::clamp(std::round(value), 0.0f, top));
  }
  std::memcpy(at, &out, sizeof out);
}

void write_to_vector(png_structp png, png_bytep bytes, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), bytes, bytes + length);
}

struct PngFailure {
  std::string text;
};

// libpng does not allow an error handler to return. The message is copied into the `PngFailure` of
// `encode_png` first, and the jump then lands at the setjmp there.
void on_png_error(png_structp png, png_const_charp message) {
  *static_cast<PngFailure*>(png_get_error_ptr(png)) = PngFailure{message};
  png_longjmp(png, 1);
}

// Given explicitly because libpng's default handler may print warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

std::size_t Image::bytes_per_sample() const {
  switch (sample) {
    case SampleType::U8:
      return 1;
    case SampleType::U16:
      return 2;
    case SampleType::F32:
      return 4;
  }
  return 1;
}

Image make_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                 SampleType sample) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.sample = sample;
  // Comes last: `row_bytes` depends on the width, channels and sample type set above.
  image.data.assign(image.row_bytes() * height, 0);
  return image;
}

struct AreaScaler::State {
  std::uint32_t source_width, source_height, width, height;
  std::uint8_t channels;
  SampleType sample;
  AxisWeights across, down;
  std::vector<float> across_row;  // the current source row, scaled across
  std::vector<float> sums;        // the output rows, accumulated
  std::uint32_t next_row = 0;     // the index of the next source row
  std::uint32_t first_open = 0;   // the first output row that may still take rows

  // Fills `across_row` with one value per output pixel and channel, still as floats, so rounding
  // happens only once, in `store`. Source samples are interleaved: with 3 channels, pixel 3 and
  // channel 1 is sample 3 * 3 + 1 = 10, which is byte 20 for 16-bit samples.
  template <class T>
  void scale_across(const std::uint8_t* row) {
    const std::size_t c = channels;
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      const float* w = across.weights.data() + across.offset[ox];
      for (std::size_t ch = 0; ch < c; ++ch) {
        float sum = 0;
        for (std::uint32_t k = 0; k < across.count[ox]; ++k)
          sum += w[k] * load<T>(row + ((across.first[ox] + k) * c + ch) * sizeof(T));
        across_row[ox * c + ch] = sum;
      }
    }
  }

  // `sums` has the same gapless row order as the picture's data, so one index serves both.
  template <class T>
  void write(Image& out) const {
    for (std::size_t i = 0; i < sums.size(); ++i)
      store<T>(out.data.data() + i * sizeof(T), sums[i]);
  }
};

AreaScaler::AreaScaler(std::uint32_t source_width, std::uint32_t source_height,
                       std::uint8_t channels, SampleType sample, std::uint32_t width,
                       std::uint32_t height)
    : state_(std::make_unique<State>(
          State{source_width, source_height, width, height, channels, sample,
                axis_weights(source_width, width), axis_weights(source_height, height),
                std::vector<float>(std::size_t{width} * channels),
                std::vector<float>(std::size_t{width} * height * channels)})) {}

// Defined here, where `State` is complete, as its unique_ptr needs to delete it. A moved-from
// scaler has no state and must not be given rows or finished.
AreaScaler::~AreaScaler() = default;
AreaScaler::AreaScaler(AreaScaler&&) noexcept = default;
AreaScaler& AreaScaler::operator=(AreaScaler&&) noexcept = default;

void AreaScaler::push_row(const std::uint8_t* samples) {
  State& s = *state_;
  // Rows beyond the source height are ignored.
  if (s.next_row >= s.source_height) return;
  const std::uint32_t y = s.next_row++;
  switch (s.sample) {
    case SampleType::U8:
      s.scale_across<std::uint8_t>(samples);
      break;
    case SampleType::U16:
      s.scale_across<std::uint16_t>(samples);
      break;
    case SampleType::F32:
      s.scale_across<float>(samples);
      break;
  }
  const std::size_t row_out = s.across_row.size();
  // Output rows take source rows in order, so the same sums come out as from a whole picture.
  while (s.first_open < s.height && s.down.first[s.first_open] + s.down.count[s.first_open] <= y)
    ++s.first_open;
  // One source row can feed several output rows. Going from 5 rows to 2, row 2 straddles the
  // border and adds 0.2 of itself to both; at row 3, output row 0 is complete and `first_open` has
  // moved to 1. When enlarging, neighbouring output rows may lie within the same source row.
  for (std::uint32_t oy = s.first_open; oy < s.height && s.down.first[oy] <= y; ++oy) {
    if (y >= s.down.first[oy] + s.down.count[oy]) continue;
    const float w = s.down.weights[s.down.offset[oy] + (y - s.down.first[oy])];
    float* target = s.sums.data() + oy * row_out;
    for (std::size_t i = 0; i < row_out; ++i) target[i] += w * s.across_row[i];
  }
}

Image AreaScaler::finish() {
  const State& s = *state_;
  Image out = make_image(s.width, s.height, s.channels, s.sample);
  switch (s.sample) {
    case SampleType::U8:
      s.write<std::uint8_t>(out);
      break;
    case SampleType::U16:
      s.write<std::uint16_t>(out);
      break;
    case SampleType::F32:
      s.write<float>(out);
      break;
  }
  return out;
}

Image scale_area_average(const Image& source, std::uint32_t width, std::uint32_t height) {
  // At the same size the picture is copied unchanged, without a trip through floats.
  if (source.width == width && source.height == height) return source;
  AreaScaler scaler(source.width, source.height, source.channels, source.sample, width, height);
  for (std::uint32_t y = 0; y < source.height; ++y)
    scaler.push_row(source.data.data() + y * source.row_bytes());
  return scaler.finish();
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& image,
                                                                 PngSpeed speed) {
  if (image.sample == SampleType::F32)
    return std::unexpected(
        std::string("The encoder or decoder for Png does not support the color type `Rgb32F`"));
  int colour = PNG_COLOR_TYPE_RGB_ALPHA;
  switch (image.channels) {
    case 1:
      colour = PNG_COLOR_TYPE_GRAY;
      break;
    case 2:
      colour = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case 3:
      colour = PNG_COLOR_TYPE_RGB;
      break;
    default:
      break;
  }
  PngFailure failure;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  if (png == nullptr) return std::unexpected(std::string("the PNG encoder could not start"));
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  out.reserve(51'200);
  std::vector<png_bytep> rows(image.height);
  // Errors raised by libpng from here on come back to this branch. `failure`, `out` and `rows` are
  // built before it, because a longjmp skips destructors of objects made later; keep new objects
  // with destructors above this line.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(failure.text);
  }
  // Raised only once the jump target is set, so that the failure takes the common clean-up path.
  if (info == nullptr) png_error(png, "the PNG encoder could not start");
  png_set_write_fn(png, &out, write_to_vector, nullptr);
  png_set_compression_level(png, speed == PngSpeed::Fast ? 1 : 6);
  png_set_IHDR(png, info, image.width, image.height, image.sample == SampleType::U16 ? 16 : 8,
               colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian.
  if (image.sample == SampleType::U16 && std::endian::native == std::endian::little)
    png_set_swap(png);
  // The cast only satisfies libpng's parameter type; writing reads the rows and leaves the picture
  // unchanged.
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.data.data() + y * image.row_bytes());
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Three bytes become four 6-bit indices: "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and
  // gives "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes left over are padded with zero bits, and "=" fills the group to four
  // characters: "Ma" gives "TWE=" and "M" gives "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string data_url(std::string_view media_type, std::span<const std::uint8_t> bytes) {
  std::string out = "data:";
  out += media_type;
  out += ";base64,";
  out += base64_encode(bytes);
  return out;
}

}  // namespace diver::files::previews
