// One piece of the file index's work in a process of its own, for bench_index_search to time
// beside its peers' processes. Linked with only what the index needs, so its start is a
// command-line tool's, not the desktop program's with its display libraries.
//
//   bench_index_search_driver scan <index folder> <root>     (fresh index: created; else reopened)
//   bench_index_search_driver search <index folder> <query> [repeats = 1]
//   bench_index_search_driver merge <index folder>   (the opening's merge after its restore)
//   bench_index_search_driver noop
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/db/schema.h"
#include "files/index/root_scan.h"
#include "files/search/full_text_merge.h"
#include "files/search/indexed_search.h"
#include "timing.h"

namespace {

using namespace diver::files;
using diver::bench::Clock;
using diver::bench::ms_since;
using diver::bench::percentile;
namespace stdfs = std::filesystem;

int scan_mode(const stdfs::path& folder, const std::string& root) {
  const bool fresh = !stdfs::exists(folder / std::string(db::kDatabaseFileName));
  auto start = Clock::now();
  // A fresh index is created with its schema; an existing one is opened as it is while the
  // program runs (the damage check belongs to start-up, not to the rescan).
  auto pool = fresh ? db::open_file_database(folder)
                    : db::ConnectionPool::open(folder / std::string(db::kDatabaseFileName));
  if (!pool) return fmt::print(stderr, "open: {}\n", pool.error()), 1;
  auto counts = index::sync_index_root(**pool, root);
  if (!counts) return fmt::print(stderr, "scan: {}\n", counts.error()), 1;
  fmt::print("{:.3f} {}\n", ms_since(start), counts->entries);
  return 0;
}

// With `repeats` above 1 the same search runs that often in the process (for a profiler) and
// the median of all but the first (which warms the caches) is printed.
int search_mode(const stdfs::path& folder, const std::string& query, int repeats) {
  auto pool = db::ConnectionPool::open(folder / std::string(db::kDatabaseFileName));
  if (!pool) return fmt::print(stderr, "open: {}\n", pool.error()), 1;
  std::vector<double> samples;
  std::int64_t total = 0;
  search::SearchRequest request{.query = query, .limit = 200};
  // DIVER_BENCH_RANGES=n caps the connections the full-text pass is split over (1: one).
  if (const char* ranges = std::getenv("DIVER_BENCH_RANGES"))
    request.split.connections = std::strtoul(ranges, nullptr, 10);
  // DIVER_BENCH_LISTS=0 sends rare words and several words through the MATCH pass too (the way
  // before the lists).
  if (const char* lists = std::getenv("DIVER_BENCH_LISTS"))
    request.split.read_rare_lists = std::string_view(lists) != "0";
  for (int r = 0; r < std::max(repeats, 1); ++r) {
    auto start = Clock::now();
    auto page = search::search_index(**pool, request);
    if (!page) return fmt::print(stderr, "search: {}\n", page.error()), 1;
    samples.push_back(ms_since(start));
    total = page->total;
  }
  if (samples.size() > 1) samples.erase(samples.begin());
  fmt::print("{:.3f} {}\n", percentile(samples, 0.5), total);
  return 0;
}

// Merges the full-text segments as the file manager's opening does once its restore's scans
// are done; prints the time and the segments before.
int merge_mode(const stdfs::path& folder) {
  auto pool = db::ConnectionPool::open(folder / std::string(db::kDatabaseFileName));
  if (!pool) return fmt::print(stderr, "open: {}\n", pool.error()), 1;
  auto segments = search::full_text_segments(**pool);
  if (!segments) return fmt::print(stderr, "segments: {}\n", segments.error()), 1;
  auto start = Clock::now();
  auto merged = search::merge_full_text_segments(**pool, {});
  if (!merged) return fmt::print(stderr, "merge: {}\n", merged.error()), 1;
  fmt::print("{:.3f} {}\n", ms_since(start), segments->value_or(0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "scan" && argc == 4) return scan_mode(argv[2], argv[3]);
  if (mode == "search" && (argc == 4 || argc == 5))
    return search_mode(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 1);
  if (mode == "merge" && argc == 3) return merge_mode(argv[2]);
  if (mode == "noop") return 0;
  fmt::print(stderr,
             "usage: {} scan <index folder> <root> | search <index folder> <query> "
             "[repeats] | merge <index folder> | noop\n",
             argc > 0 ? argv[0] : "bench_index_search_driver");
  return 2;
}
