// The folders indexed without the user naming them: the XDG user dirs Documents, Desktop and
// Downloads, in this order, each only when it exists, the first of two with equal path key
// kept. The folders come from the platform's one reader of the user-dirs file, which the
// path-safety rules ask as well: a user dir that is unset or equals $HOME counts as missing, so
// the whole home folder never becomes a root by accident.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/index/path_key.h"

namespace diver::files::index {

struct UserDirs {
  std::optional<std::string> documents;
  std::optional<std::string> desktop;
  std::optional<std::string> downloads;
};

// The three folders that the text of user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documents", …)
// names for `home`, read by the platform's reader.
[[nodiscard]] UserDirs parse_user_dirs(std::string_view text, std::string_view home);

// The candidates in order, keeping those present, existing (links followed) and not of a key
// already kept.
[[nodiscard]] std::vector<std::string> dedupe_roots(
    const std::vector<std::optional<std::string>>& candidates, PathStyle style = kNativePathStyle);

// The user dirs as the platform reads them now, through `dedupe_roots`. Never fails.
[[nodiscard]] std::vector<std::string> default_index_roots();

}  // namespace diver::files::index
