// The sink behind every logger: formats each record as one line of desktop.log and rotates the
// file before it would grow past its limit, keeping one earlier file. When the file cannot be
// renamed away, records that would take it past the limit are dropped (and counted) and the
// rotation is tried again at most once a minute.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace diver::log {

// The name a rotation at `when` (UTC) gives the file: "<stem>_YYYY-MM-DD_HH-MM-SS.log".
std::string rotated_file_name(std::string_view stem, std::chrono::system_clock::time_point when);

// Whether `name` has the shape of a rotated file of `stem`.
bool is_rotated_file_name(std::string_view stem, std::string_view name);

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the folder, opens the file for appending and rotates it at once when it is already
  // at its limit. Fails with the system's error text.
  [[nodiscard]] static std::expected<std::shared_ptr<LogFileSink>, std::string> open(
      FileLoggerOptions options);

  explicit LogFileSink(FileLoggerOptions options);
  ~LogFileSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // every line is written straight to the file

 private:
  [[nodiscard]] std::expected<void, std::string> open_file();
  void close_file();
  // Whether desktop.log was renamed away and a new one opened.
  bool rotate();
  void write_all(std::string_view line);

  FileLoggerOptions options_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;  // bytes in the file: its size at opening plus what was written since
  // Set while the last rotation failed: when, why, and how many records were dropped since.
  std::optional<std::chrono::system_clock::time_point> rotation_failed_at_;
  std::string rotation_error_;
  std::uint64_t dropped_ = 0;
};

}  // namespace diver::log
