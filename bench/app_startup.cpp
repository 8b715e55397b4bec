// Start-up of the real program beside a bare one-window page, in one run.
//
//   bench_app_startup [runs]    `runs` (default 5) starts of each, taken in turns
//   bench_app_startup --bare    the bare page itself (started by the bench)
//
// Each start gets a fresh temporary HOME, an X server of its own (Xvfb) and a session bus of its
// own (dbus-daemon), all started before the clock runs. The clock starts when the process is
// spawned; the program writes its timing lines (DIVER_STARTUP_TIMING, see the GTK backend) when
// window `main` sends its first command and when it paints its first frame after its page
// finished loading. The proportional memory (PSS) of the whole process tree (the program and its
// web and network processes) is taken at that paint and again 10 s later.
//
// The bare page is this shell with one window on a one-script page of the app origin that calls
// a command as soon as it loads, as the start page does; none of the program's plugins, pages or
// other windows. As root the bench runs in a network namespace holding only loopback, so the
// program's portal is unreachable the same way on every run (as for a new user offline).
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bare_page.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/thread.h"
#include "timing.h"

extern char** environ;

namespace {

using namespace diver;
using bench::Spread;
using bench::spread_of;

constexpr int kSettleSeconds = 10;
constexpr int kDeadlineSeconds = 90;

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// --- the bare page ---------------------------------------------------------------------------

int bare_page() {
  shell::set_current_thread_name("main");
  if (!shell::init_display()) {
    std::fputs("bench_app_startup: no display\n", stderr);
    return 1;
  }
  shell::Builder builder;
  shell::Plugin plugin;
  plugin.name = "bench";
  plugin.dispatcher = [](shell::Invocation& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nlohmann::json(nullptr));
    return true;
  };
  builder.plugin(plugin);
  bench::serve_bare_page(builder);
  auto tables = bench::bare_page_tables("bench_app_startup");
  if (!tables) return 1;
  auto app = builder.build(std::make_unique<shell::GtkBackend>(), std::move(*tables));
  if (!app) return 1;
  // Ends as the program does on SIGTERM: the loop quits and the web processes are let go.
  std::weak_ptr<shell::AppCore> weak = app->core();
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        if (auto core = static_cast<std::weak_ptr<shell::AppCore>*>(data)->lock())
          shell::App(core).exit(0);
        return G_SOURCE_REMOVE;
      },
      &weak);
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

// --- processes -------------------------------------------------------------------------------

// The whole of a small file (of /proc); empty when it cannot be read.
std::string read_text(const std::filesystem::path& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

struct ProcessPss {
  pid_t pid = 0;
  std::string name;
  long long pss_kb = 0;
};

// `root` and all its descendants with their PSS.
std::vector<ProcessPss> tree_pss(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string text = read_text(entry.path() / "stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<ProcessPss> tree;
  for (const auto& [pid, ppid] : parent) {
    pid_t at = pid;
    while (at > 1 && at != root) at = parent.contains(at) ? parent[at] : 0;
    if (at != root) continue;
    ProcessPss process{pid, read_text("/proc/" + std::to_string(pid) + "/comm"), 0};
    if (!process.name.empty() && process.name.back() == '\n') process.name.pop_back();
    std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.starts_with("Pss:")) process.pss_kb += std::stoll(line.substr(4));
    }
    tree.push_back(std::move(process));
  }
  return tree;
}

long long total_kb(const std::vector<ProcessPss>& tree) {
  long long total = 0;
  for (const auto& process : tree) total += process.pss_kb;
  return total;
}

// Spawns `argv` with `env`; its stdout (when `out_fd` is set) and stderr (when `err_fd` is set)
// go to pipes whose read ends are returned there, the rest to /dev/null. `keep_fd` stays open in
// the child under its own number.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* out_fd,
            int* err_fd, int keep_fd = -1) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (out_fd != nullptr && ::pipe2(out, O_CLOEXEC) != 0) return -1;
  if (err_fd != nullptr && ::pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
  std::vector<char*> args, vars;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
  vars.push_back(nullptr);
  pid_t pid = -1;
  int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, FD_CLOEXEC);
  if (out_fd != nullptr) {
    ::close(out[1]);
    *out_fd = out[0];
  }
  if (err_fd != nullptr) {
    ::close(err[1]);
    *err_fd = err[0];
  }
  return failed == 0 ? pid : -1;
}

// One line from `fd` (without its newline) within `seconds`; none at the end or the deadline.
std::optional<std::string> read_line(int fd, std::string& buffer, double seconds) {
  const double end = monotonic_ms() + seconds * 1000.0;
  for (;;) {
    if (auto at = buffer.find('\n'); at != std::string::npos) {
      std::string line = buffer.substr(0, at);
      buffer.erase(0, at + 1);
      return line;
    }
    const double left = end - monotonic_ms();
    if (left <= 0) return std::nullopt;
    pollfd wait{fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// Waits up to `seconds` for `pid` to end; SIGKILL after that.
void reap(pid_t pid, double seconds) {
  const double end = monotonic_ms() + seconds * 1000.0;
  while (monotonic_ms() < end) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
    timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// --- one start -------------------------------------------------------------------------------

struct Sample {
  double first_command_ms = 0;
  double first_paint_ms = 0;
  std::vector<ProcessPss> at_paint;
  std::vector<ProcessPss> settled;
};

struct Display {
  pid_t xvfb = -1;
  pid_t bus = -1;
  std::string display;
  std::string bus_address;
};

std::optional<Display> start_display(const std::vector<std::string>& env) {
  Display d;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  d.xvfb = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x800x24",
                  "-nolisten", "tcp"},
                 env, nullptr, nullptr, ready[1]);
  ::close(ready[1]);
  std::string buffer;
  auto number = d.xvfb > 0 ? read_line(ready[0], buffer, 30) : std::nullopt;
  ::close(ready[0]);
  if (!number || number->empty()) {
    if (d.xvfb > 0) {
      ::kill(d.xvfb, SIGTERM);
      reap(d.xvfb, 5);
    }
    return std::nullopt;
  }
  d.display = ":" + *number;
  int out = -1;
  d.bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env, &out, nullptr);
  buffer.clear();
  auto address = d.bus > 0 ? read_line(out, buffer, 30) : std::nullopt;
  if (out >= 0) ::close(out);
  if (!address || address->empty()) {
    if (d.bus > 0) {
      ::kill(d.bus, SIGTERM);
      reap(d.bus, 5);
    }
    ::kill(d.xvfb, SIGTERM);
    reap(d.xvfb, 5);
    return std::nullopt;
  }
  d.bus_address = *address;
  return d;
}

void stop_display(const Display& d) {
  ::kill(d.bus, SIGTERM);
  reap(d.bus, 5);
  ::kill(d.xvfb, SIGTERM);
  reap(d.xvfb, 5);
}

// The environment without anything that points at the developer's home, display or bus.
std::vector<std::string> clean_environment() {
  std::vector<std::string> env;
  for (char** at = environ; *at != nullptr; ++at) {
    std::string entry(*at);
    for (const char* drop : {"HOME=", "XDG_", "DISPLAY=", "WAYLAND_DISPLAY=",
                             "DBUS_SESSION_BUS_ADDRESS=", "DIVER_STARTUP_TIMING="}) {
      if (entry.starts_with(drop)) entry.clear();
    }
    if (!entry.empty()) env.push_back(std::move(entry));
  }
  return env;
}

std::optional<Sample> start_once(const std::vector<std::string>& argv, std::string* failure) {
  std::string pattern = (std::filesystem::temp_directory_path() / "diver-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *failure = "no temporary home";
    return std::nullopt;
  }
  const std::filesystem::path home = pattern;
  std::vector<std::string> env = clean_environment();
  env.push_back("HOME=" + home.string());
  auto display = start_display(env);
  if (!display) {
    std::filesystem::remove_all(home);
    *failure = "Xvfb or dbus-daemon did not start";
    return std::nullopt;
  }
  env.push_back("DISPLAY=" + display->display);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + display->bus_address);
  env.push_back("DIVER_STARTUP_TIMING=1");

  Sample sample;
  std::vector<std::string> said;  // the child's other lines, for a failure's report
  int err = -1;
  const double spawned = monotonic_ms();
  pid_t pid = spawn(argv, env, nullptr, &err);
  std::string buffer;
  bool commanded = false, painted = false;
  const double deadline = spawned + kDeadlineSeconds * 1000.0;
  while (pid > 0 && !(commanded && painted)) {
    auto line = read_line(err, buffer, std::max(0.0, (deadline - monotonic_ms()) / 1000.0));
    if (!line) break;
    long long ns = 0;
    char label[64] = {0}, what[32] = {0};
    if (std::sscanf(line->c_str(), "diver-timing %63s %31s %lld", label, what, &ns) == 3) {
      if (std::string_view(label) != "main") continue;
      const double at = static_cast<double>(ns) / 1e6 - spawned;
      if (std::string_view(what) == "first-command" && !commanded) {
        commanded = true;
        sample.first_command_ms = at;
      } else if (std::string_view(what) == "first-paint" && !painted) {
        painted = true;
        sample.first_paint_ms = at;
        sample.at_paint = tree_pss(pid);
      }
    } else {
      said.push_back(*line);
      if (said.size() > 20) said.erase(said.begin());
    }
  }
  if (commanded && painted) {
    // Keep reading so that the program never blocks on a full pipe while it settles.
    const double settle_end = monotonic_ms() + kSettleSeconds * 1000.0;
    while (monotonic_ms() < settle_end) {
      auto line = read_line(err, buffer, (settle_end - monotonic_ms()) / 1000.0);
      if (!line && monotonic_ms() < settle_end) {
        timespec pause{0, 50'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
    sample.settled = tree_pss(pid);
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    reap(pid, 15);
  }
  if (err >= 0) ::close(err);
  stop_display(*display);
  // Web processes left behind by an ended program came to us (subreaper): reap them too.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (!(commanded && painted)) {
    *failure = pid <= 0 ? "could not start " + argv[0]
                        : std::string(commanded ? "no first paint" : "no first command") +
                              " of window main; last lines:";
    for (const auto& line : said) *failure += "\n  " + line;
    return std::nullopt;
  }
  return sample;
}

// --- figures ---------------------------------------------------------------------------------

struct Figures {
  Spread command, paint, pss_paint, pss_settled;
};

Figures figures(const std::vector<Sample>& samples) {
  std::vector<double> command, paint, at_paint, settled;
  for (const auto& s : samples) {
    command.push_back(s.first_command_ms);
    paint.push_back(s.first_paint_ms);
    at_paint.push_back(static_cast<double>(total_kb(s.at_paint)) / 1024.0);
    settled.push_back(static_cast<double>(total_kb(s.settled)) / 1024.0);
  }
  return {spread_of(command), spread_of(paint), spread_of(at_paint), spread_of(settled)};
}

void print_row(const char* what, const char* unit, const Spread& bare, const Spread& app) {
  std::printf("%-22s %7.0f %7.0f %7.0f   %7.0f %7.0f %7.0f   %5.2fx  %s\n", what, bare.min,
              bare.median, bare.max, app.min, app.median, app.max,
              bare.median > 0 ? app.median / bare.median : 0.0, unit);
}

void print_tree(const char* title, const std::vector<ProcessPss>& tree) {
  std::printf("%s:", title);
  for (const auto& process : tree)
    std::printf("  %s %.0f MB", process.name.c_str(), static_cast<double>(process.pss_kb) / 1024.0);
  std::printf("  (%zu processes)\n", tree.size());
}

// As root, once: the same run again inside a network namespace holding only loopback.
void isolate_network(int argc, char** argv) {
  if (::geteuid() != 0 || std::getenv("DIVER_BENCH_ISOLATED") != nullptr) return;
  if (std::system("unshare -n true 2>/dev/null") != 0) return;
  ::setenv("DIVER_BENCH_ISOLATED", "1", 1);
  std::vector<char*> args = {const_cast<char*>("unshare"),
                             const_cast<char*>("-n"),
                             const_cast<char*>("sh"),
                             const_cast<char*>("-c"),
                             const_cast<char*>("ip link set lo up && exec \"$@\""),
                             const_cast<char*>("sh")};
  static std::string self = std::filesystem::canonical("/proc/self/exe").string();
  args.push_back(self.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("unshare", args.data());
  std::fprintf(stderr, "bench_app_startup: unshare failed (%s); running with the network\n",
               std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare") return bare_page();
  isolate_network(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::vector<std::string> bare_argv = {self, "--bare"};
  const std::vector<std::string> app_argv = {DIVER_DESKTOP_BINARY};

  std::vector<Sample> bare, app;
  for (int i = 0; i < runs; ++i) {
    // In turns, the order switching each run, so that neither always starts on a warmer cache.
    const bool app_first = i % 2 == 1;
    for (int k = 0; k < 2; ++k) {
      const bool is_app = (k == 0) == app_first;
      std::string failure;
      auto sample = start_once(is_app ? app_argv : bare_argv, &failure);
      if (!sample) {
        std::fprintf(stderr, "bench_app_startup: run %d (%s): %s\n", i + 1,
                     is_app ? "program" : "bare page", failure.c_str());
        return 1;
      }
      std::printf(
          "run %d %-9s first command %5.0f ms, first paint %5.0f ms, PSS %5.1f MB, "
          "after %d s %5.1f MB (%zu processes)\n",
          i + 1, is_app ? "program" : "bare page", sample->first_command_ms, sample->first_paint_ms,
          static_cast<double>(total_kb(sample->at_paint)) / 1024.0, kSettleSeconds,
          static_cast<double>(total_kb(sample->settled)) / 1024.0, sample->settled.size());
      std::fflush(stdout);
      (is_app ? app : bare).push_back(std::move(*sample));
    }
  }
  const Figures b = figures(bare), a = figures(app);
  std::printf("\n%d runs each%s; program / bare page as the ratio of the medians\n", runs,
              std::getenv("DIVER_BENCH_ISOLATED") ? " (loopback-only network)" : "");
  std::printf("%-22s %23s   %23s   %6s\n", "", "bare page min/med/max", "program min/med/max",
              "ratio");
  print_row("first command", "ms", b.command, a.command);
  print_row("first paint of main", "ms", b.paint, a.paint);
  print_row("PSS at first paint", "MB", b.pss_paint, a.pss_paint);
  std::string settled_label = "PSS after " + std::to_string(kSettleSeconds) + " s";
  print_row(settled_label.c_str(), "MB", b.pss_settled, a.pss_settled);
  print_tree("program's tree after the last run's settling", app.back().settled);
  print_tree("bare page's tree after the last run's settling", bare.back().settled);
  return 0;
}
