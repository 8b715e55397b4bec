// The copy engine against `cp -r` from the same run: a tree of many small files and one large
// file, copied on the same file system and to a memory file system (/dev/shm), each copy made
// by the engine (staging sibling, flushed files and folders, final rename) and by cp, timed
// alternately so that both meet the same caches. Printed are MiB/s and the ratio of the
// engine's time to cp's (under 1 is faster), and the peak memory before and after the large
// copy (it stays flat: one 1 MiB buffer at most).
//
//   bench_file_copy [small files = 20000] [large MiB = 4096, less when the disk lacks room]
//   DIVER_BENCH_DIR  where the sources lie (default: the system's temporary folder)
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/operation_state.h"
#include "files/operations/copy_engine.h"
#include "platform/fs.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using diver::bench::Clock;
using diver::bench::ms_since;

std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void make_small_tree(const fs::path& root, int files) {
  std::string content;
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / fmt::format("d{:03}", i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    content.assign(static_cast<std::size_t>(512 + (i * 37) % 3584), static_cast<char>('a' + i % 26));
    std::ofstream(folder / fmt::format("f{:05}.txt", i), std::ios::binary) << content;
  }
}

void make_large_file(const fs::path& path, std::uint64_t mib) {
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) % 251);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t i = 0; i < mib; ++i) {
    block[0] = static_cast<char>(i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

double engine_copy_ms(const fs::path& from, const fs::path& to) {
  diver::files::FileOperationState state;
  diver::files::CopyEngine engine{diver::platform::system_file_system(), state};
  const auto start = Clock::now();
  auto copied = diver::files::copy_via_staging(engine, from, to);
  const double ms = ms_since(start);
  if (!copied) {
    std::fprintf(stderr, "engine copy failed: %s\n", copied.error().c_str());
    std::exit(1);
  }
  return ms;
}

double cp_ms(const fs::path& from, const fs::path& to) {
  const std::string command = fmt::format("cp -r '{}' '{}' && sync -f '{}'", from.string(),
                                          to.string(), to.parent_path().string());
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "cp failed: %s\n", command.c_str());
    std::exit(1);
  }
  return ms_since(start);
}

// Alternating runs; the best of each.
void compare(const std::string& label, const fs::path& from, const fs::path& into,
             double mib, int rounds) {
  double best_engine = 1e300;
  double best_cp = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const fs::path by_cp = into / fmt::format("cp-{}", round);
    const fs::path by_engine = into / fmt::format("engine-{}", round);
    best_cp = std::min(best_cp, cp_ms(from, by_cp));
    fs::remove_all(by_cp);
    best_engine = std::min(best_engine, engine_copy_ms(from, by_engine));
    fs::remove_all(by_engine);
  }
  std::printf("%-34s engine %8.1f ms %8.1f MiB/s | cp -r %8.1f ms %8.1f MiB/s | ratio %.2f\n",
              label.c_str(), best_engine, mib / (best_engine / 1000), best_cp,
              mib / (best_cp / 1000), best_engine / best_cp);
}

std::uint64_t tree_bytes(const fs::path& root) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int small_files = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::uint64_t large_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
  const char* base_env = std::getenv("DIVER_BENCH_DIR");
  const fs::path base = base_env != nullptr ? fs::path(base_env) : fs::temp_directory_path();
  const fs::path work = base / fmt::format("diver-bench-copy-{}", ::getpid());
  const fs::path shm = "/dev/shm";
  const bool have_shm = fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0;
  const fs::path shm_work = shm / fmt::format("diver-bench-copy-{}", ::getpid());

  // Source, one copy and cp's copy at a time on the disk, with room to spare.
  while (large_mib > 64 && free_bytes(base) < (3 * large_mib + 2048) << 20) large_mib /= 2;
  std::uint64_t shm_mib = large_mib;
  while (have_shm && shm_mib > 64 && free_bytes(shm) < (shm_mib + 1024) << 20) shm_mib /= 2;

  fs::create_directories(work / "into");
  std::printf("sources in %s; %d small files; large file %llu MiB (%llu MiB to /dev/shm)\n",
              work.c_str(), small_files, static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(shm_mib));
  make_small_tree(work / "tree", small_files);
  const double tree_mib = static_cast<double>(tree_bytes(work / "tree")) / (1 << 20);
  compare("small files, same file system", work / "tree", work / "into", tree_mib, 2);
  if (have_shm) {
    fs::create_directories(shm_work);
    compare("small files, to tmpfs", work / "tree", shm_work, tree_mib, 2);
  }
  fs::remove_all(work / "tree");

  make_large_file(work / "large.bin", large_mib);
  const long rss_before = peak_rss_kib();
  compare(fmt::format("{} MiB file, same file system", large_mib), work / "large.bin",
          work / "into", static_cast<double>(large_mib), 1);
  if (have_shm) {
    if (shm_mib != large_mib) {
      fs::remove(work / "large.bin");
      make_large_file(work / "large.bin", shm_mib);
    }
    compare(fmt::format("{} MiB file, to tmpfs", shm_mib), work / "large.bin", shm_work,
            static_cast<double>(shm_mib), 1);
  }
  std::printf("peak memory: %ld KiB before the large copies, %ld KiB after\n", rss_before,
              peak_rss_kib());
  fs::remove_all(work);
  if (have_shm) fs::remove_all(shm_work);
  return 0;
}
