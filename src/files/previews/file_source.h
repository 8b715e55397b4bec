// Reading a preview's file: only a regular file is opened (a FIFO or a device never blocks or
// feeds a preview), the handle that was examined is the one read, and no more than the
// preview's limit and one byte are ever read, so a file that grows after its size was checked
// cannot be read past the limit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "files/previews/image_decode.h"

namespace diver::files::previews {

// The system's message for `error` and its number: "No such file or directory (os error 2)".
std::string os_error_text(int error);

enum class OpenFailure { System, NotRegular };

struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Opens a regular file for reading, links followed. `NotRegular` for a folder or a special file.
struct OpenError {
  OpenFailure kind;
  std::string text;
};
[[nodiscard]] std::expected<OpenedFile, OpenError> open_regular_file(
    const std::filesystem::path& path);

// A buffered reader over an open file that reads at most `cap` bytes and says when the file
// held more (`over_cap`). Closes the file at the end.
class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t cap, std::size_t buffer_size = 8192);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override;
  std::expected<std::span<const std::uint8_t>, std::string> peek(std::size_t count) override;
  bool over_cap() const { return over_cap_; }

 private:
  std::expected<void, std::string> fill(std::size_t want);

  int fd_;
  std::uint64_t cap_;
  std::uint64_t taken_ = 0;  // bytes read from the file so far
  bool over_cap_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// Reads the whole file, or fails with `too_large` once more than `limit` bytes came.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_capped(
    int fd, std::uint64_t limit, std::uint64_t size_hint, std::string_view too_large);

}  // namespace diver::files::previews
