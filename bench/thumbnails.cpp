// Thumbnails of large photos and PNGs at edge 256: images per second and peak memory of our
// decoder road beside `vipsthumbnail` (libvips, shrink-on-load) over the same files in the same
// run, both spread over the same number of parallel workers.
//
//   bench_thumbnails [--jpegs N] [--pngs N] [--workers N] [--edge E]
//
// The files are made first: a few distinct 24-megapixel JPEGs and 12-megapixel PNGs, linked under
// more names to reach the count (making 400 distinct large files would take longer than the
// measurement).

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/previews/image.h"
#include "files/previews/thumbnail.h"
#include "timing.h"

namespace fs = std::filesystem;
using diver::files::previews::Image;
using diver::files::previews::make_image;
using diver::files::previews::SampleType;

namespace {

// Fills the image with smooth waves and gradients plus a little noise, so that the encoders get
// neither flat colour nor pure randomness. The generator is seeded by the argument, so the same
// size and seed give the same pixels on each run, and the seed also shifts the red wave.
Image photo(std::uint32_t width, std::uint32_t height, unsigned seed) {
  Image image = make_image(width, height, 3, SampleType::U8);
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Pixels are taken as packed RGB with no padding between rows. Widening y first keeps the
      // whole offset in size_t.
      std::uint8_t* p = image.data.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
      // Noise is 0 to 23 and shared by the three channels. Red and green stay within 28 to 251,
      // but blue can reach about 255 + 11 = 266 near the bottom right corner, so its clamp is what
      // keeps the cast to a byte in range.
      const int noise = static_cast<int>(random() % 24);
      p[0] =
          static_cast<std::uint8_t>(std::min(255.0, 128 + 100 * std::sin(fx * 9 + seed) + noise));
      p[1] = static_cast<std::uint8_t>(std::min(255.0, 128 + 100 * std::cos(fy * 7) + noise));
      p[2] = static_cast<std::uint8_t>(std::min(255.0, 255 * fx * fy + noise / 2));
    }
  return image;
}

// Encodes packed 8-bit RGB rows at quality 88.
void write_jpeg(const fs::path& path, const Image& image) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // The error manager has to be in place before the compressor is created, since creation can
  // already report errors through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  FILE* out = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&info, out);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  // jpeg_set_defaults derives its settings from the input colour space, so this comes first; the
  // quality follows because the defaults would overwrite it.
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 88, TRUE);
  jpeg_start_compress(&info, TRUE);
  // The library advances next_scanline with each row written, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.data.data() + info.next_scanline * image.row_bytes());
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Finishing flushes the last buffered bytes to the file, so it must come before fclose.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
}

void write_png(const fs::path& path, const Image& image) {
  FILE* out = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  // A level below zlib's usual default shortens the making of the files, which is not part of the
  // measurement.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, image.data.data() + y * image.row_bytes());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
}

// Names are the kind, a number and the kind again as extension, such as jpg-0.jpg; a kind other
// than "jpg" is written as PNG. With a count of 200, files 0 to 2 are encoded and 3 to 199 are
// links to them in turn: 3 to original 0, 4 to original 1. A count of zero or less gives an empty
// list, and the modulo below is then never reached.
std::vector<fs::path> make_files(const fs::path& dir, const std::string& kind, int count,
                                 std::uint32_t width, std::uint32_t height) {
  constexpr int kDistinct = 3;
  std::vector<fs::path> originals;
  for (int i = 0; i < std::min(count, kDistinct); ++i) {
    const fs::path path = dir / (kind + "-" + std::to_string(i) + "." + kind);
    const Image image = photo(width, height, static_cast<unsigned>(i + 1));
    if (kind == "jpg")
      write_jpeg(path, image);
    else
      write_png(path, image);
    originals.push_back(path);
  }
  std::vector<fs::path> files = originals;
  for (int i = static_cast<int>(files.size()); i < count; ++i) {
    const fs::path path = dir / (kind + "-" + std::to_string(i) + "." + kind);
    // Hard links: distinct names over a few inodes keep the disk use small.
    std::error_code linked;
    fs::create_hard_link(originals[static_cast<std::size_t>(i) % originals.size()], path, linked);
    // Falls back to a real copy where the file system refuses the link.
    if (linked) fs::copy_file(originals[static_cast<std::size_t>(i) % originals.size()], path);
    files.push_back(path);
  }
  return files;
}

// One side's result. The peak is in KiB, as Linux reports ru_maxrss. Failures are files in
// run_ours but whole processes in run_vips.
struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int failures = 0;
};

// Our thumbnails in a child process, so that its peak memory is its own.
Run run_ours(const std::vector<fs::path>& files, int workers, std::uint32_t edge) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  // Started before the fork, so the cost of creating the process counts, as it does in run_vips.
  const auto start = diver::bench::Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // Shared work counter: each increment hands one index to one thread, so a worker that drew
    // quick files simply takes more. A thread stops at its first index past the end.
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++)
          if (!diver::files::previews::get_image_thumbnail_blocking(files[i], edge)) ++failures;
      });
    for (auto& thread : threads) thread.join();
    const int failed = failures.load();
    (void)!::write(pipe_fds[1], &failed, sizeof failed);
    ::_exit(0);
  }
  // The parent drops its own write end so that the read can see end of file; the count arrives
  // only after the child has joined its workers.
  Run run;
  ::close(pipe_fds[1]);
  (void)!::read(pipe_fds[0], &run.failures, sizeof run.failures);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  run.seconds = diver::bench::ms_since(start) / 1000;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// `workers` vipsthumbnail processes, each over its share of the files.
Run run_vips(const std::vector<fs::path>& files, int workers, std::uint32_t edge,
             const fs::path& out) {
  // Made before the clock starts, so it is not charged to vipsthumbnail.
  fs::create_directories(out);
  const auto start = diver::bench::Clock::now();
  std::vector<pid_t> children;
  // The files are dealt out in advance by stride: with 10 files and 4 workers, worker 1 gets 1, 5
  // and 9. The step is the worker count, so it must be at least 1 or the inner loop would never
  // advance.
  for (int w = 0; w < workers; ++w) {
    std::vector<std::string> args = {"vipsthumbnail", "-s", std::to_string(edge), "-o",
                                     (out / "%s.png").string()};
    for (std::size_t i = static_cast<std::size_t>(w); i < files.size();
         i += static_cast<std::size_t>(workers))
      args.push_back(files[i].string());
    const pid_t child = ::fork();
    if (child == 0) {
      // The pointers refer into args, which must stay alive and unchanged until exec; exec needs
      // the closing null.
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::setenv("VIPS_CONCURRENCY", "1", 1);  // one core per worker, as ours
      ::execvp("vipsthumbnail", argv.data());
      ::_exit(127);
    }
    children.push_back(child);
  }
  Run run;
  // All children are already running, so waiting in start order does not serialise them; the time
  // ends with the slowest.
  for (pid_t child : children) {
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Counts a death by signal, a nonzero exit and the 127 of a failed exec.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++run.failures;
    // The largest single process, not the sum over workers, whereas our peak covers all threads of
    // one process.
    run.peak_kib = std::max(run.peak_kib, usage.ru_maxrss);
  }
  run.seconds = diver::bench::ms_since(start) / 1000;
  return run;
}

// A final ratio above 1 means ours was faster: 200 files in 4 s against 5 s are 50 and 40
// images/s, so 1.25.
void report(const char* what, std::size_t count, const Run& ours, const Run& vips, int workers) {
  const double ours_rate = count / ours.seconds, vips_rate = count / vips.seconds;
  std::printf(
      "%-5s %zu files, %d workers: ours %.1f images/s (peak %.0f MiB, %d failed); "
      "vipsthumbnail %.1f images/s (peak %.0f MiB per process, %d failed); "
      "ours/vips speed %.2f\n",
      what, count, workers, ours_rate, ours.peak_kib / 1024.0, ours.failures, vips_rate,
      vips.peak_kib / 1024.0, vips.failures, ours_rate / vips_rate);
}

}  // namespace

int main(int argc, char** argv) {
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
  int jpegs = 200, pngs = 200,
      workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::uint32_t edge = 256;
  // Arguments are read in pairs: an unknown flag is skipped with its value, and a last flag
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--jpegs")
      jpegs = value;
    else if (flag == "--pngs")
      pngs = value;
    else if (flag == "--workers")
      workers = std::max(1, value);
    else if (flag == "--edge")
      edge = static_cast<std::uint32_t>(value);
  }
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char pattern[] = "/tmp/diver-bench-thumbs-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  auto made = diver::bench::Clock::now();
  const auto jpeg_files = make_files(dir, "jpg", jpegs, 6000, 4000);
  const auto png_files = make_files(dir, "png", pngs, 4000, 3000);
  std::printf("made %d JPEGs of 6000x4000 and %d PNGs of 4000x3000 in %.1f s\n", jpegs, pngs,
              diver::bench::ms_since(made) / 1000);
  // Warm the page cache so both sides read from memory.
  for (const auto* set : {&jpeg_files, &png_files})
    for (const auto& file : *set) std::ifstream(file, std::ios::binary).ignore(1L << 40);
  // The two runs are function arguments, so either may go first, but they never overlap and
  // compete for cores.
  if (!jpeg_files.empty())
    report("jpeg", jpeg_files.size(), run_ours(jpeg_files, workers, edge),
           run_vips(jpeg_files, workers, edge, dir / "vips-jpg"), workers);
  if (!png_files.empty())
    report("png", png_files.size(), run_ours(png_files, workers, edge),
           run_vips(png_files, workers, edge, dir / "vips-png"), workers);
  // Also removes the vips output folders, which lie below dir; the error code keeps a failed
  // cleanup from throwing after the results are printed.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
