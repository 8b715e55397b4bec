// The file index against its peers on the same data, in one run:
//   - first, warm searches as the file manager runs them (its index open, searching again in one
//     process) vs plocate's process, on the tree and again on the synthetic index;
//   - a full scan of a generated home-like tree into a fresh index vs plocate's updatedb of it;
//   - an unchanged rescan vs find listing the tree (names only, and with every entry's stat);
//   - substring searches on that index vs plocate on its database of the same tree;
//   - searches on a synthetic index of a million rows vs plocate on the same paths.
// Ours runs as a process of bench_index_search_driver, which links only the index, so both
// sides pay for starting a process like a command-line tool's; the driver also prints its own
// time, without the start. Prints min/median/max of both sides, the ratios of the medians, and
// the peak memory (RSS high-water) of each process.
//
//   bench_index_search [entries = 217438] [synthetic rows = 1000000] [runs = 5]
// DIVER_BENCH_KEEP=1 keeps the generated files.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions.h"
#include "files/db/schema.h"
#include "files/file_manager_window.h"
#include "files/mod.h"
#include "index_search_tree.h"
#include "platform/paths.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "timing.h"

namespace {

using namespace diver::files;
using diver::bench::Clock;
using diver::bench::ms_since;
using diver::bench::percentile;
namespace stdfs = std::filesystem;

// --- running processes ---

struct ProcessRun {
  double ms = 0;
  long peak_kib = 0;
  bool ok = false;
  std::string out;  // stdout, when captured
};

ProcessRun run_process(const std::vector<std::string>& args, bool capture = false) {
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe(pipe_fds) != 0) return {};
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(capture ? pipe_fds[1] : null, 1);
    if (capture) ::close(pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ProcessRun result;
  if (capture) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
    ::close(pipe_fds[0]);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  result.ms = ms_since(start);
  result.peak_kib = usage.ru_maxrss;
  // plocate answers 1 when nothing matched.
  const int fine = args.front() == "plocate" ? 1 : 0;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) <= fine;
  if (!result.ok) fmt::print(stderr, "failed: {}\n", fmt::join(args, " "));
  return result;
}

bool have(const std::string& program) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", program).c_str()) == 0;
}

// One side's samples of one measurement.
struct Samples {
  std::vector<double> ms;
  std::vector<double> inner_ms;  // our driver's own time, without starting the process
  long peak_kib = 0;
  void add(const ProcessRun& run) {
    ms.push_back(run.ms);
    peak_kib = std::max(peak_kib, run.peak_kib);
    if (!run.out.empty()) inner_ms.push_back(std::strtod(run.out.c_str(), nullptr));
  }
  double median() const { return percentile(ms, 0.5); }
};

std::string spread(const std::vector<double>& v) {
  if (v.empty()) return "-";
  return fmt::format("{:9.2f} {:9.2f} {:9.2f}", percentile(v, 0), percentile(v, 0.5),
                     percentile(v, 1));
}

void print_header() {
  fmt::print("  {:<34} {:>9} {:>9} {:>9}   {:>9}\n", "", "min ms", "median", "max", "peak MiB");
}

void print_row(const std::string& label, const Samples& s) {
  fmt::print("  {:<34} {}   {:9.1f}\n", label, spread(s.ms), s.peak_kib / 1024.0);
  if (!s.inner_ms.empty())
    fmt::print("  {:<34} {}\n", "  (its own time, without start)", spread(s.inner_ms));
}

void print_ratio(const std::string& label, const Samples& ours, const Samples& theirs) {
  fmt::print("  ratio {:<28} {:6.2f}x median   {:6.2f}x min   {:6.2f}x peak memory\n", label,
             ours.median() / theirs.median(), percentile(ours.ms, 0) / percentile(theirs.ms, 0),
             static_cast<double>(ours.peak_kib) / static_cast<double>(theirs.peak_kib));
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("load {} {} {}", one, five, fifteen);
}

// Writes the generated tree below `root` (empty files); the path and name averages.
std::pair<double, double> write_tree(const stdfs::path& root, std::size_t entries) {
  diver::bench::TreeGenerator generator(7, /*german=*/true);
  const std::string base = root.string();
  std::size_t path_chars = 0, name_chars = 0;
  stdfs::create_directories(root);
  generator.generate(entries, [&](const diver::bench::TreeEntry& entry) {
    const std::string path = base + entry.path;
    path_chars += path.size();
    name_chars += entry.name().size();
    if (entry.is_directory) {
      ::mkdir(path.c_str(), 0755);
    } else {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  });
  return {static_cast<double>(path_chars) / entries, static_cast<double>(name_chars) / entries};
}

// Common words (many matches) and selective texts (a few), on the generated names.
const std::vector<std::string> kTreeQueries = {
    "project",      "report", "budget_plan",    "kitchen-2011",  "sketch (tax)",
    "offer_plan_9", "99123",  "insurance 2019", "holiday photo", "budget plan 2015"};
const std::vector<std::string> kSyntheticQueries = {
    "project",          "report",           "insurance 2019", "budget_plan",
    "kitchen-2011",     "sketch (tax)",     "offer_plan_9",   "99123",
    "summary_backup_5", "receipt (garden)", "holiday photo"};

// Warm searches as the file manager runs them: its index stays open and one process searches
// again and again (the driver's search repeated in one process, the first run left out), beside
// plocate's whole process as a user runs it (`plocate -d DB PATTERN`), from the same run.
struct WarmQuery {
  std::string query;
  std::string kind;
};

const std::vector<WarmQuery> kTreeWarmQueries = {
    {"Quittung_Scan_0042", "no match"}, {"Zürich_Plan_12", "rare"},  {"Bewerbung_Ferien", "rare"},
    {"Rechnung_Foto", "rare"},          {"Budget_", "common"},       {".pdf", "common suffix"},
    {"Protokoll", "very common"},       {"Lieferung", "very common"}};
const std::vector<WarmQuery> kSyntheticWarmQueries = {{"receipt_scan_0042", "no match"},
                                                      {"offer_plan_9", "rare"},
                                                      {"99123", "rare"},
                                                      {"budget_", "common"},
                                                      {".pdf", "common suffix"},
                                                      {"project", "very common"},
                                                      {"report", "very common"}};

constexpr int kWarmRepeats = 21;

void compare_warm(const std::string& driver, const stdfs::path& index, const std::string& db,
                  const std::vector<WarmQuery>& queries, int runs, bool peers) {
  fmt::print("  {:<20} {:<14} {:>8}  {:>14} {:>14} {:>8}\n", "query", "kind", "matches",
             "ours warm p50", "plocate p50", "ratio");
  std::vector<double> ratios;
  for (const WarmQuery& q : queries) {
    const auto warm = run_process(
        {driver, "search", index.string(), q.query, std::to_string(kWarmRepeats)}, true);
    const double ours = std::strtod(warm.out.c_str(), nullptr);
    std::string matches = "?";
    if (auto space = warm.out.find(' '); space != std::string::npos)
      matches = warm.out.substr(space + 1, warm.out.find('\n') - space - 1);
    Samples theirs;
    if (peers)
      for (int r = 0; r < runs; ++r) theirs.add(run_process({"plocate", "-d", db, q.query}));
    fmt::print("  {:<20} {:<14} {:>8}  {:14.2f} {:14.2f} {:7.2f}x\n", q.query, q.kind, matches,
               ours, peers ? theirs.median() : 0.0, peers ? ours / theirs.median() : 0.0);
    if (peers) ratios.push_back(ours / theirs.median());
  }
  if (!ratios.empty())
    fmt::print("  ratio ours warm / plocate process: median {:.2f}x, worst {:.2f}x\n",
               percentile(ratios, 0.5), percentile(ratios, 1));
}

// Each query `runs` times, ours and plocate's in turn; a row per query. Queries of several
// words also the MATCH way and with plocate taking the words apart, in lines of their own.
void compare_searches(const std::string& driver, const stdfs::path& index, const std::string& db,
                      const std::vector<std::string>& queries, int runs, bool peers) {
  // "own time": the search in a fresh process, without the start; "warm": its median over 5
  // more in that process, as a running program answers once its caches hold the index;
  // "warm, MATCH": the same with every word through the MATCH pass (rare ones not read from the
  // full-text lists).
  fmt::print("  {:<18} {:>8}  {:>12} {:>12} {:>9} {:>12} {:>12} {:>8}\n", "query", "matches",
             "ours p50 ms", "own time", "warm", "warm, MATCH", "plocate p50", "ratio");
  Samples all_ours, all_theirs;
  // Queries of several words: ours (from the lists), ours the MATCH way and plocate, each a
  // process per run, in turn. plocate takes a query as one pattern; with its words as patterns
  // of their own it matches what ours does, every word somewhere in the path.
  struct Several {
    std::string query;
    Samples ours, match, theirs, theirs_apart;
  };
  std::vector<Several> several;
  // Rare words: queries of one word with fewer than kRareMatches matches.
  constexpr long kRareMatches = 1000;
  std::vector<double> rare_warm, rare_own, rare_theirs;
  for (const std::string& q : queries) {
    Samples ours, theirs, match, theirs_apart;
    std::string matches = "?";
    const bool words = q.find(' ') != std::string::npos;
    std::vector<std::string> apart = {"plocate", "-i", "-d", db};
    for (std::size_t at = 0; at < q.size();) {
      const std::size_t end = std::min(q.find(' ', at), q.size());
      if (end > at) apart.push_back(q.substr(at, end - at));
      at = end + 1;
    }
    for (int r = 0; r < runs; ++r) {
      auto run = run_process({driver, "search", index.string(), q}, true);
      ours.add(run);
      if (auto space = run.out.find(' '); space != std::string::npos)
        matches = run.out.substr(space + 1, run.out.find('\n') - space - 1);
      if (words) {
        ::setenv("DIVER_BENCH_LISTS", "0", 1);
        match.add(run_process({driver, "search", index.string(), q}, true));
        ::unsetenv("DIVER_BENCH_LISTS");
      }
      if (peers) theirs.add(run_process({"plocate", "-i", "-d", db, q}));
      if (peers && words) theirs_apart.add(run_process(apart));
    }
    if (words) several.push_back({q, ours, match, theirs, theirs_apart});
    const auto warm = run_process({driver, "search", index.string(), q, "6"}, true);
    ::setenv("DIVER_BENCH_LISTS", "0", 1);
    const auto warm_match = run_process({driver, "search", index.string(), q, "6"}, true);
    ::unsetenv("DIVER_BENCH_LISTS");
    fmt::print("  {:<18} {:>8}  {:12.2f} {:12.2f} {:9.2f} {:12.2f} {:12.2f} {:7.2f}x\n", q, matches,
               ours.median(), percentile(ours.inner_ms, 0.5),
               std::strtod(warm.out.c_str(), nullptr), std::strtod(warm_match.out.c_str(), nullptr),
               peers ? theirs.median() : 0.0, peers ? ours.median() / theirs.median() : 0.0);
    if (matches != "?" && q.find(' ') == std::string::npos &&
        std::strtol(matches.c_str(), nullptr, 10) < kRareMatches) {
      rare_warm.push_back(std::strtod(warm.out.c_str(), nullptr));
      rare_own.push_back(percentile(ours.inner_ms, 0.5));
      if (peers) rare_theirs.push_back(theirs.median());
    }
    for (double v : ours.ms) all_ours.ms.push_back(v);
    for (double v : ours.inner_ms) all_ours.inner_ms.push_back(v);
    for (double v : theirs.ms) all_theirs.ms.push_back(v);
    all_ours.peak_kib = std::max(all_ours.peak_kib, ours.peak_kib);
    all_theirs.peak_kib = std::max(all_theirs.peak_kib, theirs.peak_kib);
  }
  if (!rare_warm.empty()) {
    fmt::print(
        "  rare words ({}, one word under {} matches), p50 of their medians: warm {:.2f} ms, "
        "own time {:.2f} ms",
        rare_warm.size(), kRareMatches, percentile(rare_warm, 0.5), percentile(rare_own, 0.5));
    if (peers) fmt::print(", plocate process {:.2f} ms", percentile(rare_theirs, 0.5));
    fmt::print("\n");
  }
  if (!several.empty()) {
    // Process against process is the comparison; the own time, without the start, shows what
    // the search itself takes.
    fmt::print(
        "  several words, {} runs each (own time: the search in a fresh process, without "
        "its start):\n",
        runs);
    fmt::print("  {:<18} {:<30} {:>9} {:>9} {:>9}\n", "query", "", "min ms", "median", "max");
    for (const Several& w : several) {
      fmt::print("  {:<18} {:<30} {}\n", w.query, "ours, own time", spread(w.ours.inner_ms));
      fmt::print("  {:<18} {:<30} {}\n", "", "ours the MATCH way, own time",
                 spread(w.match.inner_ms));
      fmt::print("  {:<18} {:<30} {}\n", "", "ours, process", spread(w.ours.ms));
      if (!peers) continue;
      fmt::print("  {:<18} {:<30} {}\n", "", "plocate -i, process", spread(w.theirs.ms));
      fmt::print("  {:<18} {:<30} {}\n", "", "plocate -i, words apart", spread(w.theirs_apart.ms));
      auto ratio = [&](const char* label, const std::vector<double>& own, const Samples& peer) {
        fmt::print("  {:<18} {:<30} {:6.2f}x median   {:6.2f}x min\n", "", label,
                   percentile(own, 0.5) / peer.median(),
                   percentile(own, 0) / percentile(peer.ms, 0));
      };
      ratio("ratio process / plocate", w.ours.ms, w.theirs);
      ratio("ratio own time / plocate", w.ours.inner_ms, w.theirs);
      ratio("ratio MATCH way / plocate", w.match.inner_ms, w.theirs);
      ratio("ratio own time / words apart", w.ours.inner_ms, w.theirs_apart);
    }
  }
  print_header();
  print_row("ours, all queries", all_ours);
  if (peers) {
    print_row("plocate -i, all queries", all_theirs);
    print_ratio("ours / plocate", all_ours, all_theirs);
  }
}

// The first opening of the file manager on the index in `index_folder`, in an application on
// the fake backend: the time until a folder listing answers, and until a search does (it waits
// for the opening, whose damage check reads the whole file). A new application per run, so
// every run is a first opening.
struct FirstOpening {
  std::vector<double> listing_ms, search_ms;
  std::vector<double> search_own_ms;  // the search's own time, as its reply says
};

FirstOpening time_first_openings(const stdfs::path& index_folder, const stdfs::path& base,
                                 int runs) {
  const stdfs::path home = base / "opening-home";
  stdfs::create_directories(home / "listed");
  std::ofstream(home / "listed/letter.txt") << "dear";
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // An empty home (no default roots: the restore walks nothing) and the index as the data
  // folder's.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base / "opening-config").c_str(), 1);
  setenv("XDG_DATA_HOME", (base / "opening-data").c_str(), 1);
  FirstOpening out;
  if (auto data = diver::platform::app_data_dir()) {
    stdfs::create_directories(data->parent_path());
    std::error_code error;
    stdfs::create_directory_symlink(index_folder, *data, error);
    for (int r = 0; r < runs && !error; ++r) {
      diver::shell::Builder builder;
      diver::shell::Plugin plugin;
      plugin.name = "files";
      plugin.dispatcher = diver::files::dispatch_files_command;
      builder.plugin(std::move(plugin));
      auto backend = std::make_unique<diver::shell::FakeBackend>();
      diver::shell::FakeBackend& fake = *backend;
      auto app = builder.build(std::move(backend), diver::context::build_permission_tables());
      if (!app) break;
      auto start = Clock::now();
      if (!diver::files::open_file_manager(*app, std::nullopt)) break;
      auto listing = fake.invoke("files", "plugin:files|read_directory",
                                 fmt::format(R"({{"path":"{}"}})", (home / "listed").string()));
      if (!fake.pump_until([&] { return listing.is_ready(); }, std::chrono::minutes(1))) break;
      out.listing_ms.push_back(ms_since(start));
      auto search =
          fake.invoke("files", "plugin:files|search_files_indexed", R"({"query":"letter"})");
      if (!fake.pump_until([&] { return search.is_ready(); }, std::chrono::minutes(1))) break;
      out.search_ms.push_back(ms_since(start));
      if (auto reply = search.wait(); reply && *reply) {
        auto page = nlohmann::json::parse(**reply, nullptr, false);
        if (page.is_object() && page.contains("elapsed_ms"))
          out.search_own_ms.push_back(page["elapsed_ms"].get<double>());
      }
      app->shutdown();
    }
    stdfs::remove(*data, error);
  }
  for (const auto& [name, value] : saved) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  return out;
}

double median_of(int runs, const std::function<void()>& work) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    samples.push_back(ms_since(start));
  }
  return percentile(samples, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while it runs
  const std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 217438;
  const std::size_t rows = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  // Our side of every process comparison: the driver, built beside this program.
  const std::string driver = DIVER_INDEX_SEARCH_DRIVER;
  const bool peers = have("updatedb") && have("plocate") && have("plocate-build") && have("find");
  auto base = stdfs::temp_directory_path() / fmt::format("diver-bench-{}", ::getpid());
  stdfs::create_directories(base);

  const stdfs::path root = base / "tree";
  auto [path_average, name_average] = write_tree(root, entries);
  const std::string tree = root.string();
  const std::string plocate_db = (base / "plocate.db").string();
  // The tree lies below /tmp, which the system's configuration leaves out: nothing is pruned.
  const std::vector<std::string> updatedb = {
      "updatedb", "-l",        "0",       "--prunepaths",        "",   "--prunenames",
      "",         "--prunefs", "",        "--prune-bind-mounts", "no", "-U",
      tree,       "-o",        plocate_db};
  fmt::print("generated tree: {} entries, paths {:.1f} characters on average, names {:.1f}\n",
             entries, path_average, name_average);

  // First figure: warm searches in one process on an index of the tree, beside plocate.
  {
    const stdfs::path warm_index = base / "warm-index";
    run_process({driver, "scan", warm_index.string(), tree}, true);
    // As the file manager's opening does after its restore's scans.
    const auto merged = run_process({driver, "merge", warm_index.string()}, true);
    fmt::print(
        "\nmerging the full-text segments after the scan (as the opening does after its "
        "restore, in steps): {:.1f} ms for {} segments\n",
        std::strtod(merged.out.c_str(), nullptr),
        std::strtol(merged.out.c_str() + std::min(merged.out.find(' '), merged.out.size()), nullptr,
                    10));
    if (peers) run_process(updatedb);
    fmt::print(
        "\nwarm searches on the scanned tree, in one process as the file manager searches "
        "(median of {} after a first), beside plocate's process ({} runs, {}):\n",
        kWarmRepeats - 1, runs, load());
    compare_warm(driver, warm_index, plocate_db, kTreeWarmQueries, runs, peers);
    stdfs::remove_all(warm_index);
    stdfs::remove(plocate_db);
  }

  Samples noop;
  for (int r = 0; r < runs; ++r) noop.add(run_process({driver, "noop"}));
  fmt::print("\nstarting our driver process alone: median {:.2f} ms\n", noop.median());

  // --- full scan into a fresh index vs updatedb; the order alternates between rounds ---
  fmt::print("\nfull scan of the tree ({} runs each, {}):\n", runs, load());
  Samples scan, update;
  stdfs::path index;
  for (int r = 0; r < runs; ++r) {
    if (!index.empty()) stdfs::remove_all(index);
    index = base / fmt::format("index{}", r);
    auto ours = [&] { scan.add(run_process({driver, "scan", index.string(), tree}, true)); };
    auto theirs = [&] {
      stdfs::remove(plocate_db);
      update.add(run_process(updatedb));
    };
    if (!peers) {
      ours();
    } else if (r % 2 == 0) {
      ours(), theirs();
    } else {
      theirs(), ours();
    }
  }
  print_header();
  print_row("ours, fresh index", scan);
  if (peers) {
    print_row("updatedb", update);
    print_ratio("ours / updatedb", scan, update);
  }

  // --- unchanged rescan vs find ---
  fmt::print("\nunchanged rescan of the tree ({} runs each, {}):\n", runs, load());
  Samples rescan, find_names, find_stat;
  for (int r = 0; r < runs; ++r) {
    rescan.add(run_process({driver, "scan", index.string(), tree}, true));
    if (peers) {
      find_names.add(run_process({"find", tree}));
      find_stat.add(run_process({"find", tree, "-printf", "%y %s %T@ %p\n"}));
    }
  }
  print_header();
  print_row("ours, unchanged rescan", rescan);
  if (peers) {
    print_row("find (names)", find_names);
    print_row("find -printf (type, size, time)", find_stat);
    print_ratio("ours / find", rescan, find_names);
    print_ratio("ours / find -printf", rescan, find_stat);
  }

  // --- search on the scanned tree ---
  fmt::print("\nsearch on the scanned tree ({} entries, a process per query, {} runs, {}):\n",
             entries, runs, load());
  if (peers && !stdfs::exists(plocate_db)) run_process(updatedb);
  compare_searches(driver, index, plocate_db, kTreeQueries, runs, peers);

  // --- a large synthetic index: the same generator, not on disk ---
  const stdfs::path big_folder = base / "big";
  const std::string big_list = (base / "big.txt").string();
  const std::string big_plocate = (base / "big.plocate.db").string();
  {
    auto big = *db::open_file_database(big_folder);
    std::ofstream list(big_list);
    // Filled the quick way (triggers off, one full-text rebuild); only the searches are timed.
    auto t = db::Transaction::begin(*big);
    db::Connection& connection = t->connection();
    (void)connection.set_triggers(db::Connection::Triggers::Off);
    auto insert = connection.prepare(
        "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    diver::bench::TreeGenerator generator(11);
    std::int64_t i = 0;
    generator.generate(rows, [&](const diver::bench::TreeEntry& entry) {
      const std::string path = "/home/user-with-a-name/files" + entry.path;
      list << path << '\n';
      db::Statement& s = **insert;
      (void)s.bind_all({path, std::string(entry.name()), i, std::int64_t{1700000000} + i % 5000,
                        std::int64_t{entry.is_directory ? 1 : 0}, std::int64_t{1700000000}});
      (void)s.step();
      s.reset();
      ++i;
    });
    (void)connection.set_triggers(db::Connection::Triggers::On);
    (void)connection.execute("INSERT INTO file_search(file_search) VALUES ('rebuild')");
    (void)t->commit();
  }
  if (peers) run_process({"plocate-build", "-p", "-l", "no", big_list, big_plocate});

  // Opening checks every page of the file for damage: what that costs on a large index.
  {
    double open = median_of(3, [&] { (void)db::open_file_database(big_folder); });
    auto big = *db::open_file_database(big_folder);
    double check = median_of(3, [&] { (void)db::check_integrity(*big); });
    double schema = median_of(3, [&] { (void)db::apply_schema(*big); });
    double count = median_of(3, [&] {
      (void)big->query("SELECT COUNT(*) FROM files NOT INDEXED", {},
                       [](db::Statement&) -> db::SqlResult<void> { return {}; });
    });
    fmt::print("\nopening the synthetic index of {} rows (in-process, median of 3):\n", rows);
    fmt::print("  open with its damage check {:9.1f} ms   {:.2f}x unchanged rescan of the tree\n",
               open, open / percentile(rescan.inner_ms, 0.5));
    fmt::print(
        "  damage check alone         {:9.1f} ms   {:.2f}x counting its rows in table order\n",
        check, check / count);
    fmt::print("  schema steps alone         {:9.1f} ms\n", schema);
    // Before, the window (and so the first listing) waited for the whole opening above.
    const FirstOpening first = time_first_openings(big_folder, base, 3);
    fmt::print("first file-manager opening on it (fake windows, {} runs, min/median/max):\n",
               first.listing_ms.size());
    fmt::print("  until the first listing answers {}   {:.3f}x the open with its check\n",
               spread(first.listing_ms), percentile(first.listing_ms, 0.5) / open);
    fmt::print("  until a search answers          {}\n", spread(first.search_ms));
    fmt::print("    (of which the search itself)  {}\n", spread(first.search_own_ms));
  }

  fmt::print(
      "\nwarm searches on the synthetic index of {} rows, in one process, beside plocate's "
      "process ({} runs, {}):\n",
      rows, runs, load());
  compare_warm(driver, big_folder, big_plocate, kSyntheticWarmQueries, runs, peers);

  fmt::print("\nsearch on a synthetic index of {} rows (a process per query, {} runs, {}):\n", rows,
             runs, load());
  compare_searches(driver, big_folder, big_plocate, kSyntheticQueries, runs, peers);
  // DIVER_BENCH_KEEP=1 keeps the tree and the indexes for a closer look.
  if (std::getenv("DIVER_BENCH_KEEP") != nullptr)
    fmt::print("\nkept: {}\n", base.string());
  else
    stdfs::remove_all(base);
  return 0;
}
