// The one owner of a raw descriptor closed with ::close: closed when the owner goes, handed on by
// moving, never copied. Descriptors of the file-system seam are closed through the seam instead
// (`FdCloser` in platform/fs.h), so that tests see every close.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace diver::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) take(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the close's error (0 when none, or when there was nothing to close).
  int reset() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }
  // Closes the one held and owns `fd` from now on.
  void take(int fd) {
    reset();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace diver::platform
