// The program's log: one record per call, written to desktop.log once the logger is set up.
//
// Records carry a level, a target (the writing module's path, e.g.
// "zuvevu_ravud_desktop_lib::main_thread") and a message. The program's own messages begin with
// "[desktop] " as part of their text. Records written before `install_file_logger` are dropped.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "logging/targets.h"
#include "shell/panic.h"

namespace diver::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// The targets the program writes under are in logging/targets.h.
// The SQL access layer logs under this target and its "sql::" sub-targets; only its Warn and
// Error records are kept.
inline constexpr std::string_view kSqlTarget = "sql";

// The log file: "desktop.log" at most this many bytes, then rotated keeping one earlier file.
inline constexpr std::uintmax_t kMaxLogBytes = 1'000'000;

struct FileLoggerOptions {
  std::filesystem::path folder;       // created with its parents
  std::string file_stem = "desktop";  // the file is <stem>.log
  std::uintmax_t max_bytes = kMaxLogBytes;
  // UTC wall clock for time stamps and rotated names; tests inject a fixed one.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// Sets up the file logger (level Info for every target, Warn for the SQL layer). Fails with the
// system's error text when the folder cannot be created or the file cannot be opened.
[[nodiscard]] std::expected<void, std::string> install_file_logger(FileLoggerOptions options);

// Removes the logger (tests); later records are dropped again.
void uninstall_logger();

// Whether a record of `level` under `target` would be written now.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error, target))
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn, target))
    write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info, target))
    write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug, target))
    write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

// Formats one line as the file holds it, e.g.
// "[2026-12-14][10:20:48][zuvevu_ravud_desktop_lib::mode][INFO] [desktop] window mode at start:
// App\n".
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

// The panic report hook: writes "[desktop] panic in thread '<name>' at <file>:<line>:<col>:
// <message>" at Error under kLoggingTarget (when a logger is installed), then calls `previous`.
shell::PanicHook make_log_panic(shell::PanicHook previous);

}  // namespace diver::log
