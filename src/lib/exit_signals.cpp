// The handler only does what is safe inside a signal handler: it marks the quit and writes the
// signal's number into a pipe that the watcher thread reads. The pipe lives as long as the
// process, so a handler never writes into a descriptor that has been closed and reused.
#include "lib/exit_signals.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "shell/thread.h"

namespace diver::lib {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
// What the watcher reads to end; no signal has the number 0.
constexpr unsigned char kStop = 0;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::atomic<bool> g_installed{false};
std::atomic<bool> g_quitting{false};
std::atomic<int> g_write_fd{-1};
int g_read_fd = -1;
std::array<struct sigaction, kSignals.size()> g_previous{};

void on_exit_signal(int signal) {
  const int saved_errno = errno;
  if (g_quitting.exchange(true)) ::_exit(128 + signal);
  const auto byte = static_cast<unsigned char>(signal);
  const int fd = g_write_fd.load();
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved_errno;
}

std::expected<void, std::string> open_pipe_once() {
  static std::once_flag once;
  static int error = 0;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error = errno;
      return;
    }
    // The handler must never block; the pipe holds far more bytes than signals can pile up.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_read_fd = fds[0];
    g_write_fd.store(fds[1]);
  });
  if (error != 0) return std::unexpected(std::system_category().message(error));
  return {};
}

void watch(const std::function<void(int)>& on_signal) {
  shell::set_current_thread_name("signal-watch");
  for (;;) {
    unsigned char byte = kStop;
    const ssize_t got = ::read(g_read_fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kStop) return;
    on_signal(byte);
  }
}

}  // namespace

std::expected<std::unique_ptr<ExitSignals>, std::string> ExitSignals::install(
    std::function<void(int signal)> on_signal) {
  if (g_installed.exchange(true))
    return std::unexpected("the signal handlers are installed already");
  auto fail = [](std::string error) -> std::expected<std::unique_ptr<ExitSignals>, std::string> {
    g_installed.store(false);
    return std::unexpected(std::move(error));
  };
  if (auto opened = open_pipe_once(); !opened) return fail(opened.error());
  g_quitting.store(false);

  std::thread watcher;
  try {
    watcher = std::thread([callback = std::move(on_signal)] { watch(callback); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  // SA_RESTART: the other threads' system calls go on as if nothing had happened.
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  return std::unique_ptr<ExitSignals>(new ExitSignals(std::move(watcher)));
}

ExitSignals::ExitSignals(std::thread watcher) : watcher_(std::move(watcher)) {}

ExitSignals::~ExitSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  // Every signal byte was written before the handlers went, so the watcher reads them first.
  const int fd = g_write_fd.load();
  while (::write(fd, &kStop, 1) < 0 && errno == EINTR) {
  }
  if (watcher_.joinable()) watcher_.join();
  g_installed.store(false);
}

void ExitSignals::mark_quitting() { g_quitting.store(true); }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return fmt::format("signal {}", signal);
  }
}

}  // namespace diver::lib
