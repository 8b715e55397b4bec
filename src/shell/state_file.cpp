/*
 * Reads a small file with bounds on waiting and memory, scans JSON text for its nesting depth, and
 * renames a file that could not be used. The functions share no state and do not call each other:
 * a caller reads first, can scan the returned text before parsing it, and can pass a failure's
 * reason on to the rename. Read failures come back as values, with a missing file kept apart from
 * an unreadable one.
 */
#include "shell/state_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "logging/log.h"
#include "platform/errno_text.h"

namespace diver::shell {
namespace {

using platform::errno_text;

StateFileError unreadable(std::string reason) {
  return StateFileError{StateFileError::Kind::Unreadable, std::move(reason)};
}

std::string too_large(std::uintmax_t size) {
  return fmt::format("it holds {} bytes, more than the {} a state file may have", size,
                     kMaxStateFileBytes);
}

}  // namespace

std::expected<std::string, StateFileError> read_state_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    // Only a name that does not exist counts as missing. A dangling link passes `lstat` and then
    // fails in `stat`, so it is reported as unreadable.
    if (error == ENOENT) return std::unexpected(StateFileError{StateFileError::Kind::Missing, {}});
    return std::unexpected(unreadable(errno_text(error)));
  }
  // Judged before opening: opening a FIFO waits for a writer, and a device may act on open.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(unreadable(errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(unreadable("it is not a regular file"));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxStateFileBytes)
    return std::unexpected(unreadable(too_large(static_cast<std::uintmax_t>(st.st_size))));

  // O_NONBLOCK: should the name have been swapped for a FIFO since, opening does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(unreadable(errno_text(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Checks the descriptor itself, because the name may have come to mean another file between
  // `stat` and `open`.
  if (::fstat(fd, &st) != 0) return std::unexpected(unreadable(errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(unreadable("it is not a regular file"));

  std::string text;
  char buffer[16384];
  // The limit is tested after each chunk, so `text` exceeds it by at most one buffer (16384 bytes)
  // before the read fails.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(unreadable(errno_text(errno)));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // A file that grew since it was measured is still bounded.
    if (text.size() > kMaxStateFileBytes)
      return std::unexpected(unreadable(too_large(text.size())));
  }
  return text;
}

// With a limit of 2, `[{"a":"[["}]` passes: the depth peaks at 2 and the quoted brackets are
// skipped. `[[[` fails at its third bracket.
bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        // The character after a backslash is consumed here, so `\"` does not end the string and
        // `\\` does not escape a following quote.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Bracket kinds are not matched, and a surplus closer leaves the depth at 0 instead of
        // wrapping the unsigned count.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

void set_aside_unreadable_state_file(const std::filesystem::path& path, std::string_view reason,
                                     std::string_view target) {
  std::filesystem::path aside = path;
  aside += ".corrupt";
  // A rename moves a link, a FIFO or a huge file alike, without reading or copying it.
  std::error_code ec;
  // The `error_code` overload reports failure without throwing; the file then keeps its old name.
  std::filesystem::rename(path, aside, ec);
  const std::string name = path.filename().string();
  if (ec) {
    log::warn(target,
              "[desktop] could not read {}: {}; starting from the defaults (it could not be kept "
              "as {}: {})",
              name, reason, aside.filename().string(), ec.message());
    return;
  }
  log::warn(target, "[desktop] could not read {}: {}; kept it as {} and started from the defaults",
            name, reason, aside.filename().string());
}

}  // namespace diver::shell
