// The file index against peers on the same data, in one run: a full scan of a generated tree
// into a fresh index vs the bare walk, plocate's updatedb and fdfind listing it; a rescan of the
// unchanged tree; substring search latency on that index vs plocate for the same patterns; and
// search latency on a large synthetic index. Prints medians, p50/p99 and ratios.
//
//   bench_index_search [tree files = 200000] [synthetic rows = 1000000]
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "timing.h"
#include "files/db/schema.h"
#include "files/index/root_scan.h"
#include "files/search/indexed_search.h"
#include "files/watcher/index_writers.h"

namespace {

using namespace diver::files;
using diver::bench::Clock;
using diver::bench::ms_since;
using diver::bench::percentile;

double median_of(int runs, const std::function<void()>& prepare,
                 const std::function<void()>& work) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    auto start = Clock::now();
    work();
    samples.push_back(ms_since(start));
  }
  return percentile(samples, 0.5);
}

// Runs a command line quietly; false when it did not exit 0.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

const char* kWords[] = {"report", "invoice", "budget", "holiday", "contract", "photo",
                        "scan",   "minutes", "draft",  "letter",  "summary",  "backup",
                        "offer",  "plan",    "notes",  "archive", "project",  "meeting"};
const char* kExtensions[] = {".pdf", ".docx", ".xlsx", ".jpg", ".txt", ".png", ".odt", ".md"};

std::string file_name(std::mt19937& rng, int i) {
  return fmt::format("{}_{}_{}{}", kWords[rng() % 18], kWords[rng() % 18], i,
                     kExtensions[rng() % 8]);
}

// Common words (many hits) and selective substrings (a few).
const std::vector<std::string> kQueries = {"invoice",  "budget_plan",     "holiday",
                                           "contract", "_4711",           "offer_plan_9",
                                           "99123",    "summary_backup_5"};

}  // namespace

int main(int argc, char** argv) {
  const int tree_files = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const bool peers =
      run("command -v updatedb") && run("command -v plocate") && run("command -v fdfind");
  auto base = std::filesystem::temp_directory_path() / fmt::format("diver-bench-{}", ::getpid());
  std::filesystem::create_directories(base);
  std::mt19937 rng(42);

  // --- the tree: nested folders, realistic names ---
  auto root = base / "tree";
  for (int i = 0; i < tree_files; ++i) {
    // About 20 files a folder, three levels deep.
    const int leaf = i / 20;
    auto dir = root / kWords[leaf % 18] / kWords[(leaf / 18) % 18] /
               fmt::format("{}-{}", kWords[(leaf / 324) % 18], leaf / 5832);
    if (i % 20 == 0) std::filesystem::create_directories(dir);
    std::ofstream(dir / file_name(rng, i)) << "x";
  }
  const std::string tree = root.string();
  const std::string plocate_db = (base / "plocate.db").string();
  const std::string updatedb = fmt::format("updatedb -l 0 -U '{}' -o '{}'", tree, plocate_db);

  double walk = median_of(3, {}, [&] { (void)index::walk_index_root(tree); });
  std::shared_ptr<db::ConnectionPool> pool;
  int round = 0;
  double full = median_of(
      3,
      [&] {
        pool.reset();
        auto folder = base / fmt::format("scan{}", round++);
        std::filesystem::remove_all(folder);
        pool = *db::open_file_database(folder);
      },
      [&] { (void)index::sync_index_root(*pool, tree); });
  double rescan = median_of(3, {}, [&] { (void)index::sync_index_root(*pool, tree); });
  double update = peers
                      ? median_of(
                            3, [&] { std::filesystem::remove(plocate_db); }, [&] { run(updatedb); })
                      : 0;
  double fd = peers ? median_of(3, {}, [&] { run(fmt::format("fdfind -u . '{}'", tree)); }) : 0;

  fmt::print("scan of a tree of {} files (median of 3):\n", tree_files);
  fmt::print("  walk alone              {:9.1f} ms\n", walk);
  fmt::print("  full scan, fresh index  {:9.1f} ms   {:.2f}x walk", full, full / walk);
  if (peers) fmt::print("   {:.2f}x updatedb   {:.2f}x fdfind", full / update, full / fd);
  fmt::print("\n  unchanged rescan        {:9.1f} ms   {:.2f}x walk\n", rescan, rescan / walk);
  if (peers) {
    fmt::print("  plocate updatedb        {:9.1f} ms\n", update);
    fmt::print("  fdfind listing          {:9.1f} ms\n", fd);
  }

  // --- search on the scanned tree: ours vs plocate (a process per query) ---
  fmt::print("substring search on the scanned tree ({} entries), 5 rounds of {} patterns:\n",
             tree_files, kQueries.size());
  std::vector<double> ours, theirs;
  for (int r = 0; r < 5; ++r) {
    for (const auto& q : kQueries) {
      auto start = Clock::now();
      (void)search::search_index(*pool, {.query = q, .limit = 200});
      ours.push_back(ms_since(start));
      if (peers) {
        start = Clock::now();
        run(fmt::format("plocate -d '{}' -l 200 '{}'", plocate_db, q));
        theirs.push_back(ms_since(start));
      }
    }
  }
  fmt::print("  ours     p50 {:8.3f} ms  p99 {:8.3f} ms\n", percentile(ours, 0.5),
             percentile(ours, 0.99));
  if (peers) {
    fmt::print("  plocate  p50 {:8.3f} ms  p99 {:8.3f} ms   (includes starting the process)\n",
               percentile(theirs, 0.5), percentile(theirs, 0.99));
    fmt::print("  ratio ours / plocate (p50): {:.2f}x\n",
               percentile(ours, 0.5) / percentile(theirs, 0.5));
  }
  pool.reset();

  // --- a large synthetic index ---
  auto big = *db::open_file_database(base / "big");
  {
    // Filled the quick way (triggers off, one full-text rebuild); only the searches are timed.
    auto t = db::Transaction::begin(*big);
    db::Connection& connection = t->connection();
    (void)connection.set_triggers(db::Connection::Triggers::Off);
    for (int i = 0; i < rows; ++i) {
      std::string name = file_name(rng, i);
      std::string path =
          fmt::format("/home/user/{}/{}/{}", kWords[i % 18], kWords[(i / 18) % 18], name);
      (void)connection.execute(
          "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
          "VALUES (?, ?, ?, ?, 0, ?)",
          {path, name, std::int64_t{i}, std::int64_t{1700000000 + i}, std::int64_t{1700000000}});
    }
    (void)connection.set_triggers(db::Connection::Triggers::On);
    (void)connection.execute("INSERT INTO file_search(file_search) VALUES ('rebuild')");
    (void)t->commit();
  }
  // Opening checks every page of the file for damage: what that costs on a large index.
  {
    big.reset();
    double open = median_of(3, {}, [&] { (void)db::open_file_database(base / "big"); });
    big = *db::open_file_database(base / "big");
    double check = median_of(3, {}, [&] { (void)db::check_integrity(*big); });
    double schema = median_of(3, {}, [&] { (void)db::apply_schema(*big); });
    double count = median_of(3, {}, [&] {
      (void)big->query("SELECT COUNT(*) FROM files NOT INDEXED", {},
                       [](db::Statement&) -> db::SqlResult<void> { return {}; });
    });
    fmt::print("opening the synthetic index of {} rows (median of 3):\n", rows);
    fmt::print("  open with its damage check {:9.1f} ms   {:.2f}x unchanged rescan of the tree\n",
               open, open / rescan);
    fmt::print(
        "  damage check alone         {:9.1f} ms   {:.2f}x counting its rows in table order\n",
        check, check / count);
    fmt::print("  schema steps alone         {:9.1f} ms\n", schema);
  }
  fmt::print("search on a synthetic index of {} rows, 5 rounds:\n", rows);
  std::vector<double> all;
  for (const auto& q : kQueries) {
    std::vector<double> samples;
    std::int64_t total = 0;
    for (int r = 0; r < 5; ++r) {
      auto start = Clock::now();
      auto page = search::search_index(*big, {.query = q, .limit = 200});
      samples.push_back(ms_since(start));
      if (page) total = page->total;
    }
    all.insert(all.end(), samples.begin(), samples.end());
    fmt::print("  {:<18} matches {:7}  p50 {:9.3f} ms\n", q, total, percentile(samples, 0.5));
  }
  fmt::print("  all patterns  p50 {:8.3f} ms  p99 {:8.3f} ms\n", percentile(all, 0.5),
             percentile(all, 0.99));
  big.reset();
  std::filesystem::remove_all(base);
  return 0;
}
