// The insights against their peers from the same run, on a generated tree: the duplicate finder
// beside `jdupes -r` and `rmlint` (the groups of all three are compared and the verdict printed),
// the storage analysis beside `gdu -n` and `du -s`; then the clean-up overview and the new files
// on a generated index of a million rows, in ms per call (the overview read in one pass beside
// the design's aggregate and list statements, and each new-files call beside its count and list
// statements, whose answers must agree). The tree: many small files that share
// a few sizes (most unique in content), groups of true duplicates, large files of one size that
// differ, and empty files. Each tool runs once untimed (warm caches for all), then the timed
// rounds alternate. Printed are min/median/max and the ratio of our median to each peer's.
//
//   bench_insights [files = 200000] [rounds = 3] [index rows = 1000000]
//   DIVER_BENCH_DIR  where the tree and the index lie (default: the system's temporary folder)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/db/schema.h"
#include "files/insights/analysis.h"
#include "files/insights/cleanup.h"
#include "random.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace insights = diver::files::insights;
using diver::bench::Clock;
using diver::bench::ms_since;
using diver::bench::percentile;
using diver::bench::Random;

void fill(std::string& out, std::size_t size, Random& random) {
  out.resize(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = random.next();
    std::memcpy(out.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
}

void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

struct TreeShape {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t duplicate_groups = 0;
};

// `files` files in folders of 200: 2% empty; 12% in duplicate groups of 2-4 copies (1-32 KiB,
// a few of 8 MiB); 24 files of 16 MiB that differ (some only in their middle); the rest random
// with one of 16 sizes from 256 bytes to 4 KiB, so most share their size with many others.
TreeShape make_tree(const fs::path& root, std::uint64_t files) {
  Random random{0x2545F4914F6CDD1Dull};
  TreeShape shape;
  std::string content;
  std::uint64_t n = 0;
  auto next_path = [&](const char* stem) {
    const fs::path folder =
        root / fmt::format("g{:02}", n / 10000) / fmt::format("d{:03}", n / 200 % 50);
    if (n % 200 == 0) fs::create_directories(folder);
    return folder / fmt::format("{}{:06}.dat", stem, n++);
  };
  auto put = [&](const char* stem) {
    write(next_path(stem), content);
    ++shape.files;
    shape.bytes += content.size();
  };
  const std::uint64_t empties = files / 50;
  const std::uint64_t in_groups = files * 12 / 100;
  content.clear();
  for (std::uint64_t i = 0; i < empties; ++i) put("empty");
  std::uint64_t grouped = 0;
  while (grouped < in_groups) {
    const bool large = shape.duplicate_groups % 500 == 7;
    fill(content, large ? (8u << 20) : 1024 + random.next() % (31 * 1024), random);
    const int copies = 2 + static_cast<int>(random.next() % 3);
    for (int c = 0; c < copies; ++c) put("copy");
    grouped += static_cast<std::uint64_t>(copies);
    ++shape.duplicate_groups;
  }
  std::string large;
  fill(large, 16u << 20, random);
  for (int i = 0; i < 24; ++i) {
    content = large;
    // Half differ from the start, half only in the middle.
    const std::size_t at = i % 2 == 0 ? 0 : content.size() / 2;
    std::memcpy(content.data() + at, &i, sizeof i);
    put("large");
  }
  while (shape.files < files) {
    fill(content, 256 * (1 + random.next() % 16), random);
    put("file");
  }
  return shape;
}

using Groups = std::set<std::vector<std::string>>;

// Groups printed one path a line, a blank line between groups (jdupes, rmlint's fdupes output).
Groups read_groups(const fs::path& listing) {
  Groups groups;
  std::ifstream in(listing);
  std::vector<std::string> group;
  std::string line;
  auto close_group = [&] {
    if (group.size() >= 2) {
      std::sort(group.begin(), group.end());
      groups.insert(group);
    }
    group.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty())
      close_group();
    else
      group.push_back(line);
  }
  close_group();
  return groups;
}

Groups our_groups(const insights::DuplicatesResult& result) {
  Groups groups;
  for (const auto& group : result.groups) groups.insert(group.paths);
  return groups;
}

double run_ms(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return ms_since(start);
}

void print_line(const std::string& label, const std::vector<double>& samples) {
  std::printf("  %-10s min %9.1f  median %9.1f  max %9.1f ms\n", label.c_str(),
              percentile(samples, 0), percentile(samples, 0.5), percentile(samples, 1));
}

void print_ratio(const std::vector<double>& ours, const std::string& peer,
                 const std::vector<double>& theirs) {
  std::printf("  ratio ours/%s %.2f\n", peer.c_str(),
              percentile(ours, 0.5) / percentile(theirs, 0.5));
}

std::string verdict(const Groups& ours, const Groups& theirs) {
  if (ours == theirs) return "the same groups";
  std::size_t only_ours = 0;
  for (const auto& group : ours) only_ours += theirs.count(group) == 0 ? 1 : 0;
  std::size_t only_theirs = 0;
  for (const auto& group : theirs) only_theirs += ours.count(group) == 0 ? 1 : 0;
  return fmt::format("DIFFERENT groups: {} only ours, {} only theirs", only_ours, only_theirs);
}

// A million-row index: user files below a home (Downloads, Pictures with screenshots, Documents,
// a hidden folder), installers, large files, folders, rows without `added_at`.
void fill_index(diver::files::db::ConnectionPool& pool, std::int64_t rows, std::int64_t now) {
  auto done = pool.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
      "SELECT '/home/u/' || "
      "  CASE i % 7 WHEN 0 THEN 'Downloads' WHEN 1 THEN 'Pictures' WHEN 2 THEN '.cache/app' "
      "  ELSE 'Documents/p' || (i % 500) END || '/' || "
      "  CASE i % 11 WHEN 0 THEN 'setup' || i || '.iso' WHEN 1 THEN 'Screenshot ' || i || '.png' "
      "  WHEN 2 THEN 'video' || i || '.mkv' ELSE 'note' || i || '.txt' END, "
      "  CASE i % 11 WHEN 0 THEN 'setup' || i || '.iso' WHEN 1 THEN 'Screenshot ' || i || '.png' "
      "  WHEN 2 THEN 'video' || i || '.mkv' ELSE 'note' || i || '.txt' END, "
      "  CASE i % 97 WHEN 0 THEN 200000000 + i ELSE (i * 7919) % 5000000 END, "
      "  ?2 - (i * 60) % 31536000, "
      "  CASE i % 53 WHEN 0 THEN 1 ELSE 0 END, "
      "  CASE i % 41 WHEN 0 THEN NULL ELSE ?2 - (i * 37) % 31536000 END "
      "FROM n",
      {rows, now});
  if (!done) {
    std::fprintf(stderr, "filling the index failed: %s\n", done.error().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::int64_t rows = argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 1'000'000;
  const char* base_env = std::getenv("DIVER_BENCH_DIR");
  const fs::path base = base_env != nullptr ? fs::path(base_env) : fs::temp_directory_path();
  const fs::path work = base / fmt::format("diver-bench-insights-{}", ::getpid());
  const fs::path tree = work / "tree";
  fs::create_directories(tree);
  const TreeShape shape = make_tree(tree, files);
  std::printf("tree: %llu files, %.0f MiB, %llu duplicate groups made, under %s; %d rounds\n",
              static_cast<unsigned long long>(shape.files),
              static_cast<double>(shape.bytes) / (1 << 20),
              static_cast<unsigned long long>(shape.duplicate_groups), tree.c_str(), rounds);
  std::fflush(stdout);
  std::system("uptime");

  // Duplicates.
  const fs::path jdupes_out = work / "jdupes.txt";
  const fs::path rmlint_out = work / "rmlint.txt";
  const std::string jdupes =
      fmt::format("jdupes -r -q '{}' > '{}'", tree.string(), jdupes_out.string());
  const std::string rmlint = fmt::format("cd '{}' && rmlint -T df -o fdupes:'{}' '{}' > /dev/null",
                                         work.string(), rmlint_out.string(), tree.string());
  insights::DuplicatesResult result = insights::find_duplicates_blocking(tree);
  run_ms(jdupes);
  run_ms(rmlint);
  std::vector<double> ours, by_jdupes, by_rmlint;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    result = insights::find_duplicates_blocking(tree);
    ours.push_back(ms_since(start));
    by_jdupes.push_back(run_ms(jdupes));
    by_rmlint.push_back(run_ms(rmlint));
  }
  const Groups mine = our_groups(result);
  std::size_t grouped_files = 0;
  for (const auto& group : mine) grouped_files += group.size();
  std::printf("duplicates: ours %zu groups of %zu files (checked %llu, skipped %llu)\n",
              mine.size(), grouped_files, static_cast<unsigned long long>(result.checked_files),
              static_cast<unsigned long long>(result.skipped));
  std::printf("  jdupes: %s; rmlint: %s\n", verdict(mine, read_groups(jdupes_out)).c_str(),
              verdict(mine, read_groups(rmlint_out)).c_str());
  print_line("ours", ours);
  print_line("jdupes -r", by_jdupes);
  print_line("rmlint", by_rmlint);
  print_ratio(ours, "jdupes", by_jdupes);
  print_ratio(ours, "rmlint", by_rmlint);

  // Storage analysis.
  const std::string gdu = fmt::format("gdu -n -p -c '{}' > /dev/null", tree.string());
  const std::string du = fmt::format("du -s '{}' > /dev/null", tree.string());
  std::vector<double> analysis, by_gdu, by_du;
  insights::StorageAnalysis storage;
  run_ms(gdu);
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    storage = insights::analyze_storage_blocking(tree, insights::VolumeBoundary::Cross);
    analysis.push_back(ms_since(start));
    by_gdu.push_back(run_ms(gdu));
    by_du.push_back(run_ms(du));
  }
  std::printf("storage: ours %llu files, %.0f MiB, %zu tiles\n",
              static_cast<unsigned long long>(storage.file_count),
              static_cast<double>(storage.total_bytes) / (1 << 20), storage.tiles.size());
  print_line("ours", analysis);
  print_line("gdu -n", by_gdu);
  print_line("du -s", by_du);
  print_ratio(analysis, "gdu", by_gdu);
  print_ratio(analysis, "du", by_du);
  fs::remove_all(tree);

  // The index.
  const std::int64_t now = 1'800'000'000;
  auto pool = diver::files::db::open_file_database(work / "index");
  if (!pool) {
    std::fprintf(stderr, "no index: %s\n", pool.error().c_str());
    return 1;
  }
  auto start = Clock::now();
  fill_index(**pool, rows, now);
  std::printf("index: %lld rows made in %.0f ms\n", static_cast<long long>(rows), ms_since(start));
  const int calls = 10;
  const int statement_calls = std::min(calls, std::max(1, rounds));
  std::vector<double> overview_ms, statements_ms;
  const insights::CleanupInput cleanup_input{std::string("/home/u/Downloads"), now};
  // The new files as the page asks for them: its list, a longer list, the badge's count alone,
  // and a moment before every row (the statements take about a second there: fewer calls).
  struct NewFilesCase {
    const char* label;
    std::int64_t since;
    std::uint32_t limit;
    int statement_calls;
    std::vector<double> ours, statements;
  };
  std::vector<NewFilesCase> new_files = {
      {"new 300", now - 7 * 86400, 300, calls, {}, {}},
      {"new 2000", now - 30 * 86400, 2000, calls, {}, {}},
      {"new count", now - 30 * 86400, 0, calls, {}, {}},
      {"new all", 0, 2000, statement_calls, {}, {}},
  };
  for (int i = 0; i < calls; ++i) {
    start = Clock::now();
    auto overview = insights::read_cleanup_overview_in_one_pass(**pool, cleanup_input);
    overview_ms.push_back(ms_since(start));
    if (!overview || !*overview) {
      std::fprintf(stderr, "overview failed: %s\n",
                   overview ? "the pass gave up" : overview.error().c_str());
      return 1;
    }
    // The statements of the design, a few rounds only (seconds each), and the same answer.
    if (i < statement_calls) {
      start = Clock::now();
      auto by_statements = insights::read_cleanup_overview_by_statements(**pool, cleanup_input);
      statements_ms.push_back(ms_since(start));
      if (!by_statements) {
        std::fprintf(stderr, "overview by statements failed: %s\n", by_statements.error().c_str());
        return 1;
      }
      if (insights::to_json(**overview) != insights::to_json(*by_statements)) {
        std::fprintf(stderr, "the one pass and the statements answer DIFFERENTLY\n");
        return 1;
      }
    }
    for (NewFilesCase& c : new_files) {
      start = Clock::now();
      auto ours = insights::read_new_files(**pool, c.since, c.limit);
      c.ours.push_back(ms_since(start));
      if (!ours) {
        std::fprintf(stderr, "%s failed: %s\n", c.label, ours.error().c_str());
        return 1;
      }
      if (i == 0)
        std::printf("  %s: %llu files, %zu listed\n", c.label,
                    static_cast<unsigned long long>(ours->total_count), ours->files.size());
      if (i >= c.statement_calls) continue;
      start = Clock::now();
      auto by_statements = insights::read_new_files_by_statements(**pool, c.since, c.limit);
      c.statements.push_back(ms_since(start));
      if (!by_statements || insights::to_json(*ours) != insights::to_json(*by_statements)) {
        std::fprintf(stderr, "%s: ours and the statements answer DIFFERENTLY\n", c.label);
        return 1;
      }
    }
    if (i == 0)
      std::printf("  overview: %llu files could go\n",
                  static_cast<unsigned long long>((*overview)->potential_count));
  }
  std::printf(
      "per call over %d calls (the statements' overview and new all: %d calls; the same "
      "answers each time):\n",
      calls, statement_calls);
  print_line("overview", overview_ms);
  print_line("statements", statements_ms);
  print_ratio(overview_ms, "statements", statements_ms);
  for (const NewFilesCase& c : new_files) {
    print_line(c.label, c.ours);
    print_line("statements", c.statements);
    print_ratio(c.ours, "statements", c.statements);
  }
  std::system("uptime");
  fs::remove_all(work);
  return 0;
}
