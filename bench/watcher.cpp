// The live watcher under a burst, against peers from the same run: an indexed and watched tree
// takes 50,000 creates, 10,000 renames and 10,000 deletes; printed are the time until the index
// equals the disk, and the answer times (p50/p99) of a folder listing with its index join during
// the burst, beside the same burst with no index running, `find | wc -l` over the tree and the
// same listing on an idle index. Ratios are against those peers.
//
//   bench_watcher [initial files = 20000] [creates = 50000] [renames = 10000] [deletes = 10000]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context/permissions.h"
#include "files/commands/folder_listing.h"
#include "files/commands/index_lookup_pool.h"
#include "files/db/file_database.h"
#include "files/db/schema.h"
#include "files/index/root_scan.h"
#include "files/watcher/file_watcher.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "timing.h"

namespace {

using namespace diver;
using namespace diver::files;
using diver::bench::Clock;
using diver::bench::ms_since;
using diver::bench::percentile;
namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

struct Sizes {
  int initial, creates, renames, deletes;
};

// The initial tree: 100 files a folder below `root`.
void make_initial(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / fmt::format("old{:03}", i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    touch(dir / fmt::format("file{:05}.txt", i));
  }
}

// The burst: creates in new folders of 1,000 files, then renames of new files, then deletes of
// initial files.
void burst(const fs::path& root, const Sizes& sizes) {
  for (int i = 0; i < sizes.creates; ++i) {
    const fs::path dir = root / fmt::format("new{:03}", i / 1000);
    if (i % 1000 == 0) fs::create_directories(dir);
    touch(dir / fmt::format("n{:05}.txt", i));
  }
  for (int i = 0; i < sizes.renames; ++i) {
    const fs::path dir = root / fmt::format("new{:03}", i / 1000);
    fs::rename(dir / fmt::format("n{:05}.txt", i), dir / fmt::format("renamed{:05}.txt", i));
  }
  for (int i = 0; i < sizes.deletes; ++i)
    fs::remove(root / fmt::format("old{:03}", i / 100) / fmt::format("file{:05}.txt", i));
}

std::set<std::string> disk_paths(const fs::path& root) {
  std::set<std::string> paths{root.string()};
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.insert(entry.path().string());
  return paths;
}

std::int64_t row_count(db::ConnectionPool& pool) {
  std::int64_t count = -1;
  (void)pool.query("SELECT COUNT(*) FROM files", {},
                   [&](db::Statement& row) -> db::SqlResult<void> {
                     count = row.column_int(0);
                     return {};
                   });
  return count;
}

std::set<std::string> index_paths(db::ConnectionPool& pool) {
  std::set<std::string> paths;
  (void)pool.query("SELECT path FROM files", {}, [&](db::Statement& row) -> db::SqlResult<void> {
    paths.insert(row.column_text(0));
    return {};
  });
  return paths;
}

// Lists `folder` with its index join until `stop`, recording each answer time.
std::vector<double> list_until(shell::Runtime& runtime, IndexLookup& lookup,
                               const std::string& folder, const std::atomic<bool>& stop) {
  std::vector<double> samples;
  while (!stop) {
    auto start = Clock::now();
    auto listed = read_directory(runtime, folder, &lookup);
    samples.push_back(ms_since(start));
    if (!listed) fmt::print(stderr, "listing failed: {}\n", listed.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a user clicking, not a loop
  }
  return samples;
}

double run_seconds(const std::string& command) {
  auto start = Clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    fmt::print(stderr, "{} failed\n", command);
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const Sizes sizes{argc > 1 ? std::atoi(argv[1]) : 20000, argc > 2 ? std::atoi(argv[2]) : 50000,
                    argc > 3 ? std::atoi(argv[3]) : 10000, argc > 4 ? std::atoi(argv[4]) : 10000};
  if (sizes.renames > sizes.creates || sizes.deletes > sizes.initial) {
    fmt::print(stderr, "renames must not exceed creates, deletes not the initial files\n");
    return 2;
  }
  const fs::path base =
      fs::temp_directory_path() / fmt::format("diver-bench-watcher-{}", ::getpid());
  fs::create_directories(base);

  // --- peer: the same burst on a tree nobody indexes ---
  const fs::path bare = base / "bare";
  make_initial(bare, sizes.initial);
  auto bare_start = Clock::now();
  burst(bare, sizes);
  const double bare_ms = ms_since(bare_start);
  const double find_ms = run_seconds(fmt::format("find '{}' | wc -l", bare.string()));

  // --- the indexed, watched tree ---
  const fs::path root = base / "tree";
  make_initial(root, sizes.initial);
  auto opened = db::open_file_database(base / "data");
  if (!opened) {
    fmt::print(stderr, "index did not open: {}\n", opened.error());
    return 1;
  }
  std::shared_ptr<db::ConnectionPool> pool = *opened;
  if (auto scanned = index::sync_index_root(*pool, root.string()); !scanned) {
    fmt::print(stderr, "scan failed: {}\n", scanned.error());
    return 1;
  }

  shell::Builder builder;
  auto built =
      builder.build(std::make_unique<shell::FakeBackend>(), context::build_permission_tables());
  if (!built) {
    fmt::print(stderr, "app did not build: {}\n", built.error().error);
    return 1;
  }
  shell::App app = std::move(*built);
  app.manage(std::make_shared<FileWatcher>());
  app.manage(std::make_shared<FileDatabase>(FileDatabase{pool}));
  if (auto watched = watcher::watch_index_root(*app.state<FileWatcher>(), root.string(), app);
      !watched) {
    fmt::print(stderr, "watch failed: {}\n", watched.error());
    return 1;
  }
  PoolIndexLookup lookup(pool);
  // The last initial folder: the deletes start at the first one.
  const std::string folder = (root / fmt::format("old{:03}", (sizes.initial - 1) / 100)).string();

  // The same listing on the idle index.
  std::atomic<bool> stop_idle{false};
  std::thread idle_timer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop_idle = true;
  });
  auto idle = list_until(app.runtime(), lookup, folder, stop_idle);
  idle_timer.join();

  std::atomic<bool> converged{false};
  std::vector<double> during;
  std::thread lister([&] { during = list_until(app.runtime(), lookup, folder, converged); });
  auto start = Clock::now();
  burst(root, sizes);
  const double burst_ms = ms_since(start);
  const auto expected = disk_paths(root);
  double equal_ms = 0;
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  while (Clock::now() < deadline) {
    if (row_count(*pool) == static_cast<std::int64_t>(expected.size()) &&
        index_paths(*pool) == expected) {
      equal_ms = ms_since(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  converged = true;
  lister.join();
  app.shutdown();

  fmt::print("burst below an indexed root of {} files: {} creates, {} renames, {} deletes\n",
             sizes.initial, sizes.creates, sizes.renames, sizes.deletes);
  fmt::print("  the burst on disk, no index running   {:9.1f} ms\n", bare_ms);
  fmt::print("  the burst on disk, watched            {:9.1f} ms   {:.2f}x unwatched\n", burst_ms,
             burst_ms / bare_ms);
  if (equal_ms > 0)
    fmt::print(
        "  index equals the disk after           {:9.1f} ms   {:.2f}x the bare burst, "
        "{:.2f}x find | wc -l ({:.1f} ms)\n",
        equal_ms, equal_ms / bare_ms, equal_ms / find_ms, find_ms);
  else
    fmt::print("  index did NOT equal the disk within 10 minutes\n");
  const double idle50 = percentile(idle, 0.5), idle99 = percentile(idle, 0.99);
  const double p50 = percentile(during, 0.5), p99 = percentile(during, 0.99);
  fmt::print("folder listing with index join (100 items):\n");
  fmt::print("  idle index          p50 {:7.2f} ms  p99 {:7.2f} ms  ({} answers)\n", idle50, idle99,
             idle.size());
  fmt::print(
      "  during the burst    p50 {:7.2f} ms  p99 {:7.2f} ms  ({} answers)   "
      "{:.2f}x / {:.2f}x idle\n",
      p50, p99, during.size(), p50 / idle50, p99 / idle99);
  fs::remove_all(base);
  return equal_ms > 0 ? 0 : 1;
}
