// ZIP creation and extraction against `zip -r -6` and `unzip` from the same run, on a generated
// mixed tree: many small text files, medium files (text and random bytes) and a few large ones,
// spread over nested folders. Each round times, alternately, our creation and zip's (both
// flushed to disk: ours fsyncs, zip is followed by `sync <archive>`), then our extraction and
// unzip's of the same archive (ours). Printed are min/median/max in ms, MiB/s of the tree, and
// the ratio of our median to theirs (under 1 is faster). A second tree of 70,000 small files
// (100 B-4 KiB, 100 folders) is then packed the same way, ours and zip's alternately, and its
// archive extracted, unzip's (alone and followed by `sync -f`, as ours flushes) and ours
// alternately.
//
//   bench_zip [MiB of tree = 1024] [rounds = 3] [small files = 70000]
//   DIVER_BENCH_DIR  where the tree and the archives lie (default: the system's temporary folder)
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/operations/zip_create.h"
#include "files/operations/zip_extract.h"
#include "platform/fs.h"
#include "random.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using diver::bench::Clock;
using diver::bench::ms_since;
using diver::bench::percentile;
using diver::bench::Random;

// Words drawn from a small vocabulary: deflate shrinks it to about a third, like prose or code.
void fill_text(std::string& out, std::size_t size, Random& random) {
  static const std::vector<std::string> words = {
      "the",    "file",  "folder", "archive", "entry",  "value", "index",  "search", "window",
      "return", "const", "struct", "string",  "vector", "size",  "count",  "when",   "which",
      "and",    "of",    "to",     "in",      "for",    "with",  "from",   "data",   "time",
      "user",   "mode",  "path",   "name",    "list",   "table", "query",  "result", "error",
      "{",      "}",     "(",      ");",      "\n",     "  ",    "=",      "0x",     "42",
      "1980",   "ready", "stream", "buffer",  "option", "state", "number", "render", "thread"};
  out.clear();
  while (out.size() < size) {
    out += words[random.next() % words.size()];
    out += ' ';
  }
  out.resize(size);
}

void fill_random(std::string& out, std::size_t size, Random& random) {
  out.resize(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = random.next();
    std::memcpy(out.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
}

struct TreeShape {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};

// About `target` bytes: a third in small text files (1-32 KiB), a third in medium files
// (256 KiB-4 MiB, one in four random), a third in large files of 48 MiB (text, random, text…).
TreeShape make_tree(const fs::path& root, std::uint64_t target) {
  Random random{0x9E3779B97F4A7C15ull};
  TreeShape shape;
  std::string content;
  auto write = [&](const fs::path& path) {
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    shape.bytes += content.size();
    ++shape.files;
  };
  auto folder_for = [&](std::uint64_t n) {
    const fs::path folder =
        root / fmt::format("part{:02}", n / 1000 % 100) / fmt::format("d{:03}", n / 50 % 1000);
    if (fs::create_directories(folder)) shape.folders += 2;
    return folder;
  };
  std::uint64_t n = 0;
  const std::uint64_t third = target / 3;
  while (shape.bytes < third) {
    fill_text(content, 1024 + random.next() % (31 * 1024), random);
    write(folder_for(n) / fmt::format("note{:06}.txt", n));
    ++n;
  }
  fs::create_directories(root / "media");
  ++shape.folders;
  int medium = 0;
  while (shape.bytes < 2 * third) {
    const std::size_t size = (256 << 10) + random.next() % ((4 << 20) - (256 << 10));
    if (medium % 4 == 3)
      fill_random(content, size, random);
    else
      fill_text(content, size, random);
    write(root / "media" / fmt::format("m{:04}.{}", medium, medium % 4 == 3 ? "bin" : "log"));
    ++medium;
  }
  fs::create_directories(root / "large");
  ++shape.folders;
  int large = 0;
  while (shape.bytes < target) {
    const std::size_t size = std::min<std::uint64_t>(48ull << 20, target - shape.bytes + 4096);
    if (large % 3 == 1)
      fill_random(content, size, random);
    else
      fill_text(content, size, random);
    write(root / "large" / fmt::format("big{}.dat", large));
    ++large;
  }
  return shape;
}

// `count` small text files, 700 to a folder.
TreeShape make_small_files(const fs::path& root, std::uint64_t count) {
  Random random{0xD1B54A32D192ED03ull};
  TreeShape shape;
  std::string content;
  for (std::uint64_t n = 0; n < count; ++n) {
    const fs::path folder = root / fmt::format("f{:03}", n / 700);
    if (n % 700 == 0) {
      fs::create_directories(folder);
      ++shape.folders;
    }
    fill_text(content, 100 + random.next() % 4000, random);
    std::ofstream(folder / fmt::format("s{:06}.txt", n), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    shape.bytes += content.size();
    ++shape.files;
  }
  return shape;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

struct Samples {
  std::vector<double> ours;
  std::vector<double> theirs;
};

void print(const char* label, const char* peer, const Samples& samples, double mib) {
  const double ours = percentile(samples.ours, 0.5);
  const double theirs = percentile(samples.theirs, 0.5);
  std::printf("%-9s ours  min %8.0f  median %8.0f  max %8.0f ms  %7.1f MiB/s\n", label,
              percentile(samples.ours, 0), ours, percentile(samples.ours, 1), mib / (ours / 1000));
  std::printf("%-9s %-5s min %8.0f  median %8.0f  max %8.0f ms  %7.1f MiB/s   ratio ours/%s %.2f\n",
              "", peer, percentile(samples.theirs, 0), theirs, percentile(samples.theirs, 1),
              mib / (theirs / 1000), peer, ours / theirs);
}

std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::uint64_t small_count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 70'000;
  const char* base_env = std::getenv("DIVER_BENCH_DIR");
  const fs::path base = base_env != nullptr ? fs::path(base_env) : fs::temp_directory_path();
  // The tree, two archives and two extracted copies at a time, with room to spare.
  while (mib > 16 && free_bytes(base) < (5 * mib + 2048) << 20) mib /= 2;
  const fs::path work = base / fmt::format("diver-bench-zip-{}", ::getpid());
  fs::create_directories(work / "out");
  const TreeShape shape = make_tree(work / "tree", mib << 20);
  const double tree_mib = static_cast<double>(shape.bytes) / (1 << 20);
  std::printf("tree: %.0f MiB in %llu files and %llu folders under %s; %d rounds\n", tree_mib,
              static_cast<unsigned long long>(shape.files),
              static_cast<unsigned long long>(shape.folders), work.c_str(), rounds);
  std::fflush(stdout);
  run("uptime");

  auto& fs_seam = diver::platform::system_file_system();
  const std::string tree = (work / "tree").string();
  const std::string out = (work / "out").string();
  Samples create;
  Samples extract;
  std::uint64_t ours_bytes = 0;
  std::uint64_t zip_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    run(fmt::format("cd '{}' && zip -q -r -6 '{}/theirs.zip' tree && sync '{}/theirs.zip'",
                    work.string(), out, out));
    create.theirs.push_back(ms_since(start));
    zip_bytes = fs::file_size(work / "out" / "theirs.zip");
    fs::remove(work / "out" / "theirs.zip");

    start = Clock::now();
    auto made = diver::files::create_zip_archive_blocking(fs_seam, {tree}, out, "ours.zip");
    create.ours.push_back(ms_since(start));
    if (!made) {
      std::fprintf(stderr, "our creation failed: %s\n", made.error().c_str());
      return 1;
    }
    ours_bytes = fs::file_size(*made);

    start = Clock::now();
    run(fmt::format("unzip -q '{}/ours.zip' -d '{}/by-unzip'", out, out));
    extract.theirs.push_back(ms_since(start));
    fs::remove_all(work / "out" / "by-unzip");

    start = Clock::now();
    auto extracted = diver::files::extract_zip_archive_blocking(fs_seam, *made, out);
    extract.ours.push_back(ms_since(start));
    if (!extracted) {
      std::fprintf(stderr, "our extraction failed: %s\n", extracted.error().c_str());
      return 1;
    }
    if (round == 0) run(fmt::format("diff -r -q '{}' '{}'", tree, *extracted + "/tree"));
    fs::remove_all(*extracted);
    fs::remove(*made);
  }
  std::printf("archive: ours %.1f MiB, zip's %.1f MiB\n",
              static_cast<double>(ours_bytes) / (1 << 20),
              static_cast<double>(zip_bytes) / (1 << 20));
  print("create", "zip", create, tree_mib);
  print("extract", "unzip", extract, tree_mib);
  fs::remove_all(work / "tree");

  if (small_count > 0) {
    const TreeShape small = make_small_files(work / "small", small_count);
    const double small_mib = static_cast<double>(small.bytes) / (1 << 20);
    std::printf("small files: %.0f MiB in %llu files and %llu folders\n", small_mib,
                static_cast<unsigned long long>(small.files),
                static_cast<unsigned long long>(small.folders));
    Samples packed;
    Samples unpacked;
    Samples unpacked_synced;  // ours beside unzip followed by a flush of its file system
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      run(fmt::format("cd '{}' && zip -q -r -6 '{}/theirs.zip' small && sync '{}/theirs.zip'",
                      work.string(), out, out));
      packed.theirs.push_back(ms_since(start));
      fs::remove(work / "out" / "theirs.zip");

      start = Clock::now();
      auto made = diver::files::create_zip_archive_blocking(fs_seam, {(work / "small").string()},
                                                            out, "ours.zip");
      packed.ours.push_back(ms_since(start));
      if (!made) {
        std::fprintf(stderr, "our creation failed: %s\n", made.error().c_str());
        return 1;
      }

      start = Clock::now();
      run(fmt::format("unzip -q '{}' -d '{}/by-unzip'", *made, out));
      unpacked.theirs.push_back(ms_since(start));
      fs::remove_all(work / "out" / "by-unzip");

      start = Clock::now();
      run(fmt::format("unzip -q '{}' -d '{}/by-unzip' && sync -f '{}/by-unzip'", *made, out, out));
      unpacked_synced.theirs.push_back(ms_since(start));
      fs::remove_all(work / "out" / "by-unzip");

      start = Clock::now();
      auto extracted = diver::files::extract_zip_archive_blocking(fs_seam, *made, out);
      unpacked.ours.push_back(ms_since(start));
      unpacked_synced.ours.push_back(unpacked.ours.back());
      if (!extracted) {
        std::fprintf(stderr, "our extraction failed: %s\n", extracted.error().c_str());
        return 1;
      }
      fs::remove_all(*extracted);
      fs::remove(*made);
    }
    print("small", "zip", packed, small_mib);
    print("small-x", "unzip", unpacked, small_mib);
    print("small-x", "unzip+sync", unpacked_synced, small_mib);
  }
  run("uptime");
  fs::remove_all(work);
  return 0;
}
