// Reading the small state files the program writes for itself (".window-state.json",
// "desktop-state.json"). They are a few hundred bytes as written, so anything else found under
// their names (a FIFO, a device or a link to one, a huge file, absurdly deep nesting) is treated
// as unreadable instead of being waited on or read whole. An unreadable file is moved aside as
// "<name>.corrupt" so that the defaults written later do not destroy it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace diver::shell {

// More than this is never read from a state file.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{1} << 20;
// Arrays and objects nested deeper than this make a state file unreadable.
inline constexpr std::size_t kMaxStateFileDepth = 64;

struct StateFileError {
  enum class Kind { Missing, Unreadable };
  Kind kind = Kind::Unreadable;
  std::string reason;  // the system's text, or what is wrong with the file; empty when missing
};

// The whole text of the regular file at `path` (a symbolic link to a regular file is followed).
// Never blocks and never opens anything but a regular file; fails for a file over
// kMaxStateFileBytes without reading it.
[[nodiscard]] std::expected<std::string, StateFileError> read_state_file(
    const std::filesystem::path& path);

// Whether `text` nests arrays and objects at most `limit` deep (brackets inside JSON strings do
// not count). Linear and without recursion, so it can run before a parser sees the text.
bool json_nesting_within(std::string_view text, std::size_t limit = kMaxStateFileDepth);

// Logs at Warn under `target` that the file could not be read and why, and renames it to
// "<name>.corrupt" beside it (an older one is replaced); says in the same line when even that
// failed.
void set_aside_unreadable_state_file(const std::filesystem::path& path, std::string_view reason,
                                     std::string_view target);

}  // namespace diver::shell
