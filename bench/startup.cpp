// Start-up cost of the shell on the GTK backend: the time from process start until a page's
// first command call reaches native code, and the proportional memory (PSS) of the process tree
// (the program, its web and network processes) at that moment. Median of several runs.
//
//   bench_startup [runs]        starts `runs` (default 7) children, each under its own xvfb-run
//   bench_startup --child       one run: prints "first_command_ms=<ms> pss_kb=<kB>"
//
// The child is this shell with one window on a one-script page of the app origin that calls a
// command as soon as it loads, as the start page does; the program's own plugins and pages are
// not part of it. Process start is the kernel's start time of the child (10 ms resolution).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bare_page.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/thread.h"

namespace {

using namespace diver;

// Milliseconds since this process started, from its start time in /proc (clock ticks after boot).
double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  // Field 22 overall is the start time; after the name, the state is field 3.
  for (int i = 3; i <= 22 && rest >> field;) ++i;
  unsigned long long start_ticks = std::stoull(field);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms -
         static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sum of Pss over `root` and all its descendants.
long long tree_pss_kb(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  long long total = 0;
  for (const auto& [pid, ppid] : parent) {
    pid_t at = pid;
    while (at > 1 && at != root) at = parent.contains(at) ? parent[at] : 0;
    if (at != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.starts_with("Pss:")) total += std::stoll(line.substr(4));
    }
  }
  return total;
}

int child() {
  shell::set_current_thread_name("main");
  if (!shell::init_display()) {
    std::fputs("bench_startup: no display\n", stderr);
    return 1;
  }
  shell::Builder builder;
  shell::Plugin plugin;
  plugin.name = "bench";
  plugin.dispatcher = [](shell::Invocation& call) {
    static bool seen = false;
    if (call.command != "ready") return false;
    call.responder.resolve(nlohmann::json(nullptr));
    if (seen) return true;
    seen = true;
    double ms = ms_since_process_start();
    long long pss = tree_pss_kb(getpid());
    std::printf("first_command_ms=%.0f pss_kb=%lld\n", ms, pss);
    std::fflush(stdout);
    call.webview.app().exit(0);
    return true;
  };
  builder.plugin(plugin);
  bench::serve_bare_page(builder);
  auto tables = bench::bare_page_tables("bench_startup");
  if (!tables) return 1;
  auto app = builder.build(std::make_unique<shell::GtkBackend>(), std::move(*tables));
  if (!app) return 1;
  return app->run([](shell::App& a) -> std::expected<void, std::string> {
    shell::WindowOptions options;
    options.label = "main";
    options.title = "bench";
    options.url = shell::WebviewUrl::app("index.html");
    auto window = a.create_window(std::move(options));
    if (!window) return std::unexpected(window.error());
    return {};
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child();
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::string command = "xvfb-run -a -s '-screen 0 1280x800x24' '" + self + "' --child";
  std::vector<double> times, pss;
  for (int i = 0; i < runs; ++i) {
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return 1;
    double ms = 0;
    long long kb = 0;
    int got = std::fscanf(out, "first_command_ms=%lf pss_kb=%lld", &ms, &kb);
    int status = ::pclose(out);
    if (got != 2 || status != 0) {
      std::fprintf(stderr, "bench_startup: run %d failed\n", i + 1);
      return 1;
    }
    times.push_back(ms);
    pss.push_back(static_cast<double>(kb));
    std::printf("run %d: first command after %.0f ms, tree PSS %.1f MB\n", i + 1, ms, kb / 1024.0);
  }
  std::printf("median of %d runs: first command after %.0f ms, tree PSS %.1f MB\n", runs,
              median(times), median(pss) / 1024.0);
  return 0;
}
