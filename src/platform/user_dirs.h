// The user's own folders (Desktop, Documents, Downloads, …) as the XDG user-dirs file names
// them. This is the one reader of that file: the default index roots and the path-safety rules
// both ask it, so they always agree on where the folders are.
//
// A folder that is unset, that names the home folder itself, or whose entry is not one of the
// two forms the file uses ("$HOME/…" or an absolute path, in double quotes) counts as missing,
// so the whole home folder never becomes one of them by accident. Only the desktop folder has a
// default: ~/Desktop when the file (or its entry) is absent, as the desktop libraries do it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace diver::platform {

enum class UserDir { Desktop, Documents, Downloads, Pictures, Music, Videos, Public };
inline constexpr std::size_t kUserDirCount = 7;

struct UserDirs {
  std::array<std::optional<std::string>, kUserDirCount> dirs;

  const std::optional<std::string>& operator[](UserDir dir) const {
    return dirs[static_cast<std::size_t>(dir)];
  }
  std::optional<std::string>& operator[](UserDir dir) {
    return dirs[static_cast<std::size_t>(dir)];
  }
};

// The folders that the text of a user-dirs file names for `home` (an absolute path); no text
// stands for a missing file. Pure.
[[nodiscard]] UserDirs parse_user_dirs(std::optional<std::string_view> text, std::string_view home);

// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config) read for the home folder as it is now;
// every folder missing when there is no home folder. Never fails.
[[nodiscard]] UserDirs read_user_dirs();

}  // namespace diver::platform
