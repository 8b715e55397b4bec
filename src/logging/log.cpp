/*
 * Routes each record from a caller to one shared file sink, dropping it early when no logger is
 * installed or its level is too detailed for its target. A write takes its own reference to the
 * installed state, checks the threshold, then finds or creates the spdlog logger named after the
 * target. That name and the message reach the sink, which builds the final line with the formatter
 * defined here. Installing or removing the logger swaps one global pointer, so a write already
 * under way finishes on the state it started with.
 */
#include "logging/log.h"

#include <fmt/chrono.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "logging/log_file_sink.h"

namespace diver::log {
namespace {

// Being transparent, together with std::equal_to<>, lets the map be searched by string_view
// without building a std::string for each record.
struct TargetHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view target) const {
    return std::hash<std::string_view>{}(target);
  }
};

// The installed logger: one spdlog logger per target, all writing through the one sink, which
// serialises them so that every record lands as one whole line.
struct Installed {
  std::shared_ptr<LogFileSink> sink;
  std::mutex mutex;  // guards loggers
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>, TargetHash, std::equal_to<>>
      loggers;
};

std::mutex g_mutex;  // guards g_installed
std::shared_ptr<Installed> g_installed;

// Returns a copy of the pointer, so the sink outlives a concurrent uninstall and g_mutex isn't
// held during file output.
std::shared_ptr<Installed> installed() {
  std::lock_guard lock(g_mutex);
  return g_installed;
}

// The "::" check keeps mere prefixes out: "sql" and "sql::query" match, "sqlite" does not.
bool is_sql_target(std::string_view target) {
  return target == kSqlTarget ||
         (target.starts_with(kSqlTarget) && target.substr(kSqlTarget.size()).starts_with("::"));
}

Level threshold(std::string_view target) {
  return is_sql_target(target) ? Level::Warn : Level::Info;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::err;
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "ERROR";
}

std::shared_ptr<spdlog::logger> logger_for(Installed& logger, std::string_view target) {
  // Held across both lookup and insertion, so two threads using a new target at once get the same
  // logger.
  std::lock_guard lock(logger.mutex);
  if (auto it = logger.loggers.find(target); it != logger.loggers.end()) return it->second;
  auto made = std::make_shared<spdlog::logger>(std::string(target), logger.sink);
  made->set_level(to_spdlog(threshold(target)));
  // Logging never fails its caller and never writes anywhere but the file.
  made->set_error_handler([](const std::string&) {});
  logger.loggers.emplace(std::string(target), made);
  return made;
}

}  // namespace

std::expected<void, std::string> install_file_logger(FileLoggerOptions options) {
  auto sink = LogFileSink::open(std::move(options));
  if (!sink) return std::unexpected(sink.error());
  auto logger = std::make_shared<Installed>();
  logger->sink = std::move(*sink);
  // Taken only after the file has opened; a failed install leaves any earlier logger in place.
  std::lock_guard lock(g_mutex);
  g_installed = std::move(logger);
  return {};
}

void uninstall_logger() {
  // Declared outside the locked block so that the last reference is released after g_mutex is
  // unlocked.
  std::shared_ptr<Installed> previous;
  {
    std::lock_guard lock(g_mutex);
    previous = std::exchange(g_installed, nullptr);
  }
  // The file closes here, or when the last writer still holding it is done.
}

bool enabled(Level level, std::string_view target) {
  // Levels run from Error (0) to Trace (4), so smaller is more severe: Info (2) under "sql"
  // exceeds Warn (1) and is refused.
  return installed() != nullptr && level <= threshold(target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const auto logger = installed();
  if (logger == nullptr || level > threshold(target)) return;
  // The text goes in as a finished string, not a format, so braces in a message stay as they are.
  logger_for(*logger, target)
      ->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
  // Rounds down to the whole second: 10:20:48.900 is shown as 10:20:48.
  const std::tm utc = fmt::gmtime(
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when)));
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                     level_text(level), message);
}

shell::PanicHook make_log_panic(shell::PanicHook previous) {
  return [previous = std::move(previous)](const shell::PanicInfo& info) {
    if (enabled(Level::Error, kLoggingTarget)) {
      write(Level::Error, kLoggingTarget,
            fmt::format("[desktop] panic in thread '{}' at {}:{}:{}: {}",
                        info.thread_name.empty() ? "unnamed" : info.thread_name, info.file,
                        info.line, info.column, info.message.value_or("(no message)")));
    }
    if (previous) previous(info);
  };
}

}  // namespace diver::log
