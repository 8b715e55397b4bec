// The copy engine against cp from the same run: a tree of many small files and one large file,
// copied on the same file system and to a memory file system (/dev/shm). Each copy is made by
// the engine (staging sibling, files and folders flushed, final rename), by `cp -r` followed by
// `sync -f` on the target (the fair peer: it too leaves the copy on the disk) and by `cp -r`
// alone, in turns, so that all meet the same caches; every copy is flushed and removed untimed
// before the next. Printed are min / median / max of each, MiB/s at the median, the ratios of
// the engine's times to the peers' (under 1 is faster), the load before and after, and the peak
// memory before and after the large copies (it stays flat: one 1 MiB buffer at most).
//
//   bench_file_copy [small files = 20000] [large MiB = 4096, less when the disk lacks room]
//   DIVER_BENCH_DIR  where the sources lie (default: the system's temporary folder)
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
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
using diver::bench::Spread;
using diver::bench::spread_of;

std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The load averages of the machine, which others share while the bench runs.
std::string load_text() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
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
    content.assign(static_cast<std::size_t>(512 + (i * 37) % 3584),
                   static_cast<char>('a' + i % 26));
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

// The bench's folders, removed also when a copy fails.
std::vector<fs::path> made_folders;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  for (const auto& folder : made_folders) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::exit(1);
}

double engine_copy_ms(const fs::path& from, const fs::path& to) {
  diver::files::FileOperationState state;
  diver::files::CopyEngine engine{diver::platform::system_file_system(), state};
  const auto start = Clock::now();
  auto copied = diver::files::copy_via_staging(engine, from, to);
  const double ms = ms_since(start);
  if (!copied) fail("engine copy failed: " + copied.error());
  return ms;
}

// Flushes the file system that holds `path`, untimed: each timed copy starts with nothing of
// an earlier one (its copy, or the removal of that copy) left for its own flush to write.
void settle(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::syncfs(fd);
  ::close(fd);
}

double command_ms(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
  return ms_since(start);
}

// The fair peer of the engine, which flushes what it wrote: cp followed by a flush of the
// target's file system (sync -f is syncfs, as the engine's own flush of a tree).
double cp_sync_ms(const fs::path& from, const fs::path& to) {
  return command_ms(fmt::format("cp -r '{}' '{}' && sync -f '{}'", from.string(), to.string(),
                                to.parent_path().string()));
}

// cp alone, whose copy may still be in memory when it returns.
double cp_ms(const fs::path& from, const fs::path& to) {
  return command_ms(fmt::format("cp -r '{}' '{}'", from.string(), to.string()));
}

// Rounds of the three, in an order that turns each round, so that none always follows the
// same other; every copy is flushed and removed untimed before the next one starts.
void compare(const std::string& label, const fs::path& from, const fs::path& into, double mib,
             int rounds) {
  using Runner = double (*)(const fs::path&, const fs::path&);
  struct Way {
    const char* name;
    Runner run;
    std::vector<double> ms;
  };
  Way ways[] = {
      {"engine", engine_copy_ms, {}}, {"cp -r + sync", cp_sync_ms, {}}, {"cp -r", cp_ms, {}}};
  constexpr int kWays = 3;
  settle(from);
  settle(into);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kWays; ++i) {
      Way& way = ways[(round + i) % kWays];
      const fs::path to = into / fmt::format("copy-{}-{}", round, i);
      way.ms.push_back(way.run(from, to));
      settle(into);
      fs::remove_all(to);
      settle(into);
    }
  }
  std::printf("%s, %d rounds (ms min / median / max, MiB/s at the median)\n", label.c_str(),
              rounds);
  Spread spreads[kWays];
  for (int i = 0; i < kWays; ++i) {
    spreads[i] = spread_of(ways[i].ms);
    std::printf("  %-13s %9.1f / %9.1f / %9.1f  %8.1f MiB/s\n", ways[i].name, spreads[i].min,
                spreads[i].median, spreads[i].max, mib / (spreads[i].median / 1000));
  }
  for (int peer : {1, 2})
    std::printf("  engine / %-13s median %.2f  min %.2f  max %.2f\n", ways[peer].name,
                spreads[0].median / spreads[peer].median, spreads[0].min / spreads[peer].min,
                spreads[0].max / spreads[peer].max);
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

  // The source and one copy at a time on the disk, with room to spare.
  while (large_mib > 64 && free_bytes(base) < (2 * large_mib + 2048) << 20) large_mib /= 2;
  std::uint64_t shm_mib = large_mib;
  while (have_shm && shm_mib > 64 && free_bytes(shm) < (shm_mib + 1024) << 20) shm_mib /= 2;

  made_folders = {work, shm_work};
  fs::create_directories(work / "into");
  std::printf("load %s\n", load_text().c_str());
  std::printf("sources in %s; %d small files; large file %llu MiB (%llu MiB to /dev/shm)\n",
              work.c_str(), small_files, static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(shm_mib));
  make_small_tree(work / "tree", small_files);
  const double tree_mib = static_cast<double>(tree_bytes(work / "tree")) / (1 << 20);
  compare("small files, same file system", work / "tree", work / "into", tree_mib, 5);
  if (have_shm) {
    fs::create_directories(shm_work);
    compare("small files, to tmpfs", work / "tree", shm_work, tree_mib, 5);
  }
  fs::remove_all(work / "tree");

  make_large_file(work / "large.bin", large_mib);
  const long rss_before = peak_rss_kib();
  compare(fmt::format("{} MiB file, same file system", large_mib), work / "large.bin",
          work / "into", static_cast<double>(large_mib), 3);
  if (have_shm) {
    if (shm_mib != large_mib) {
      fs::remove(work / "large.bin");
      make_large_file(work / "large.bin", shm_mib);
    }
    compare(fmt::format("{} MiB file, to tmpfs", shm_mib), work / "large.bin", shm_work,
            static_cast<double>(shm_mib), 3);
  }
  std::printf("peak memory: %ld KiB before the large copies, %ld KiB after\n", rss_before,
              peak_rss_kib());
  std::printf("load %s\n", load_text().c_str());
  fs::remove_all(work);
  if (have_shm) fs::remove_all(shm_work);
  return 0;
}
