// Ending the process in order when the session or a user asks for it with a signal.
//
// SIGTERM (logout, `kill`), SIGINT (Ctrl+C) and SIGHUP (the terminal went away) would end the
// process where it stands: no window state saved, the file index left open, nothing logged.
// While `ExitSignals` is installed, the first of them is handed to the thread "signal-watch",
// which calls back so that the program can quit the way the menu's quit does. Once a quit is under
// way (that first signal, or `mark_quitting`), any further one ends the process at once with
// exit code 128 + the signal's number, for when the orderly way hangs.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace diver::lib {

class ExitSignals {
 public:
  // Installs the handlers for the three signals; `on_signal` runs on the thread "signal-watch"
  // with the first signal's number. One installation at a time.
  [[nodiscard]] static std::expected<std::unique_ptr<ExitSignals>, std::string> install(
      std::function<void(int signal)> on_signal);

  // Puts the handlers that were there before back.
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // The process is quitting: from now on each of the signals ends it at once.
  static void mark_quitting();

 private:
  explicit ExitSignals(std::thread watcher);
  std::thread watcher_;
};

// "SIGTERM", "SIGINT", "SIGHUP", or "signal <n>".
std::string signal_name(int signal);

}  // namespace diver::lib
