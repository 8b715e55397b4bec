/*
 * Opens a preview's file and reads it within a byte limit, either piece by piece or whole.
 * `open_regular_file` hands over a descriptor with the size seen at opening, and the caller then
 * owns it: a `FileSource` given the descriptor closes it when destroyed, while `read_capped`
 * leaves it open. In `FileSource`, `read` and `peek` draw on one buffer, which `fill` compacts and
 * tops up.
 */
#include "files/previews/file_source.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace diver::files::previews {

std::string os_error_text(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

std::expected<OpenedFile, OpenError> open_regular_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put in the file's place does not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(OpenError{OpenFailure::System, os_error_text(errno)});
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(OpenError{OpenFailure::System, os_error_text(error)});
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::unexpected(OpenError{OpenFailure::NotRegular, os_error_text(EISDIR)});
  }
  // Only the open had to be non-blocking; the reads that follow use ordinary blocking mode.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return OpenedFile{fd, static_cast<std::uint64_t>(status.st_size)};
}

FileSource::FileSource(int fd, std::uint64_t cap, std::size_t buffer_size)
    : fd_(fd), cap_(cap), buffer_(buffer_size) {}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

// Tries to have `want` unread bytes in the buffer; the end of the file or the cap may leave fewer,
// which is no error. Moving or resizing the data makes spans from an earlier `peek` stale.
std::expected<void, std::string> FileSource::fill(std::size_t want) {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (want > buffer_.size()) buffer_.resize(want);
  while (end_ < want && taken_ < cap_) {
    // Takes as much as the buffer holds, not just `want`, but stays within the cap: with a cap of
    // 10 and 8 bytes taken, room is at most 2.
    const auto room =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, cap_ - taken_));
    const ssize_t got = ::read(fd_, buffer_.data() + end_, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    end_ += static_cast<std::size_t>(got);
    taken_ += static_cast<std::uint64_t>(got);
  }
  if (taken_ >= cap_) over_cap_ = true;
  return {};
}

std::expected<std::size_t, std::string> FileSource::read(std::span<std::uint8_t> out) {
  if (begin_ == end_) {
    if (auto filled = fill(1); !filled) return std::unexpected(filled.error());
  }
  const std::size_t count = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

// Leaves `begin_` alone, so the next `read` returns the same bytes again.
std::expected<std::span<const std::uint8_t>, std::string> FileSource::peek(std::size_t count) {
  if (end_ - begin_ < count) {
    if (auto filled = fill(count); !filled) return std::unexpected(filled.error());
  }
  return std::span<const std::uint8_t>(buffer_.data() + begin_, std::min(count, end_ - begin_));
}

std::expected<std::vector<std::uint8_t>, std::string> read_capped(int fd, std::uint64_t limit,
                                                                  std::uint64_t size_hint,
                                                                  std::string_view too_large) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(size_hint, limit)));
  // One byte past the limit tells a full file from an oversized one: with a limit of 10, a file of
  // 10 bytes passes, and a longer one stops at 11 and fails.
  const std::uint64_t ceiling = limit + 1;
  std::vector<std::uint8_t> chunk(1 << 16);
  while (bytes.size() < ceiling) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), ceiling - bytes.size()));
    const ssize_t got = ::read(fd, chunk.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  if (bytes.size() > limit) return std::unexpected(std::string(too_large));
  return bytes;
}

}  // namespace diver::files::previews
