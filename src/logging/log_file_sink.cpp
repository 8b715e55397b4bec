#include "logging/log_file_sink.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

namespace diver::log {
namespace {

Level level_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    default:
      return Level::Error;
  }
}

std::string_view as_view(spdlog::string_view_t text) { return {text.data(), text.size()}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string rotated_file_name(std::string_view stem, std::chrono::system_clock::time_point when) {
  const std::tm utc = fmt::gmtime(
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when)));
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", stem, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

bool is_rotated_file_name(std::string_view stem, std::string_view name) {
  // "_YYYY-MM-DD_HH-MM-SS.log"
  constexpr std::string_view kShape = "_0000-00-00_00-00-00.log";
  if (!name.starts_with(stem)) return false;
  const std::string_view rest = name.substr(stem.size());
  if (rest.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (kShape[i] == '0' ? !is_digit(rest[i]) : rest[i] != kShape[i]) return false;
  }
  return true;
}

namespace {

// A rotated file, or the ".bak" a rotation within the same second moved it to.
bool is_rotated_or_backup(std::string_view stem, std::string_view name) {
  constexpr std::string_view kBackup = ".bak";
  if (name.ends_with(kBackup)) name.remove_suffix(kBackup.size());
  return is_rotated_file_name(stem, name);
}

}  // namespace

std::expected<std::shared_ptr<LogFileSink>, std::string> LogFileSink::open(
    FileLoggerOptions options) {
  std::error_code ec;
  std::filesystem::create_directories(options.folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto sink = std::make_shared<LogFileSink>(std::move(options));
  if (auto opened = sink->open_file(); !opened) return std::unexpected(opened.error());
  if (sink->size_ >= sink->options_.max_bytes && !sink->rotate() && sink->fd_ < 0) {
    if (auto reopened = sink->open_file(); !reopened) return std::unexpected(reopened.error());
  }
  return sink;
}

LogFileSink::LogFileSink(FileLoggerOptions options)
    : options_(std::move(options)), path_(options_.folder / (options_.file_stem + ".log")) {}

LogFileSink::~LogFileSink() { close_file(); }

std::expected<void, std::string> LogFileSink::open_file() {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::system_category().message(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(std::system_category().message(error));
  }
  fd_ = fd;
  size_ = static_cast<std::uintmax_t>(st.st_size);
  return {};
}

void LogFileSink::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LogFileSink::rotate() {
  close_file();
  const std::filesystem::path& folder = options_.folder;
  const std::string rotated_name = rotated_file_name(options_.file_stem, options_.now());
  const std::filesystem::path rotated = folder / rotated_name;

  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(rotated, ec))) {
    std::filesystem::path backup = rotated;
    backup += ".bak";
    std::filesystem::rename(rotated, backup, ec);
  }
  // The rename comes first: until it has succeeded, the earlier rotated file is the only other
  // copy of the history and stays where it is.
  std::filesystem::rename(path_, rotated, ec);
  if (ec) {
    rotation_failed_at_ = options_.now();
    rotation_error_ = ec.message();
    (void)open_file();
    return false;
  }

  // The earlier rotated files go, and so do the ".bak" copies that rotations within one second
  // set aside: they are older history too, and nothing else would ever delete them.
  std::vector<std::string> earlier;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name != rotated_name && is_rotated_or_backup(options_.file_stem, name) &&
        !it->is_directory(type_ec)) {
      earlier.push_back(name);
    }
  }
  // The names sort by their time stamps; oldest first.
  std::sort(earlier.begin(), earlier.end());
  for (const std::string& name : earlier) std::filesystem::remove(folder / name, ec);

  if (!open_file()) return false;
  if (dropped_ > 0) {
    write_all(format_line(options_.now(), Level::Warn, kLoggingTarget,
                          fmt::format("[desktop] {} log records were dropped while {} could not "
                                      "be rotated: {}",
                                      dropped_, path_.filename().string(), rotation_error_)));
  }
  rotation_failed_at_.reset();
  rotation_error_.clear();
  dropped_ = 0;
  return true;
}

void LogFileSink::write_all(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a record that cannot be written is lost; logging never fails its caller
    }
    size_ += static_cast<std::uintmax_t>(written);
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  // After a failed reopen, each record tries to open the file again.
  if (fd_ < 0 && !open_file()) return;
  const std::string line = format_line(options_.now(), level_of(msg.level),
                                       as_view(msg.logger_name), as_view(msg.payload));
  if (size_ > 0 && size_ + line.size() > options_.max_bytes) {
    // A rotation that failed is not tried again for every record: the folder is unlikely to
    // have changed, and each try costs a listing of it.
    constexpr auto kRetryPause = std::chrono::minutes(1);
    const auto now = options_.now();
    const bool retry = !rotation_failed_at_ || now >= *rotation_failed_at_ + kRetryPause ||
                       now < *rotation_failed_at_;
    if (!retry || !rotate()) {
      ++dropped_;  // the file stays at its limit rather than growing without bound
      return;
    }
  }
  write_all(line);
}

}  // namespace diver::log
