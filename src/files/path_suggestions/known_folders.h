// The user's standard folders as this machine names them: the home folder ($HOME) and the XDG
// user folders Desktop, Documents, Downloads, Pictures, Music and Videos. A user folder that is
// unset or names the home folder itself counts as missing; so does one that is no folder now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_dirs.h"

namespace diver::files {

struct KnownFolder {
  std::string_view label;  // "Home", "Desktop", "Documents", "Downloads", "Pictures", …
  std::string path;
};

// In the order Home, Desktop, Documents, Downloads, Pictures, Music, Videos, as far as named.
// Pure.
std::vector<KnownFolder> known_folders_of(const std::optional<std::string>& home,
                                          const platform::UserDirs& dirs);

// The machine's, as far as each is a folder now.
std::vector<KnownFolder> known_folders();

// The home folder; the relative path "Home" when the machine names none.
std::string home_folder_path();

}  // namespace diver::files
