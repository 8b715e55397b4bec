/*
 * Maps given folder values to labelled paths in a pure step, then wraps that step for the running
 * machine: the wrapper supplies the real home and user folders and keeps what stat reports as a
 * folder.
 */
#include "files/path_suggestions/known_folders.h"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "files/path_suggestions/folder_text.h"
#include "platform/paths.h"

namespace diver::files {

std::vector<KnownFolder> known_folders_of(const std::optional<std::string>& home,
                                          const platform::UserDirs& dirs) {
  using platform::UserDir;
  static constexpr std::array<std::pair<std::string_view, UserDir>, 6> kUserFolders = {{
      {"Desktop", UserDir::Desktop},
      {"Documents", UserDir::Documents},
      {"Downloads", UserDir::Downloads},
      {"Pictures", UserDir::Pictures},
      {"Music", UserDir::Music},
      {"Videos", UserDir::Videos},
  }};
  std::vector<KnownFolder> out;
  if (home) out.push_back({"Home", *home});
  for (const auto& [label, dir] : kUserFolders) {
    // An unset folder leaves no entry, so the list has no fixed positions and callers must look
    // folders up by label.
    if (const auto& path = dirs[dir]) out.push_back({label, *path});
  }
  return out;
}

std::vector<KnownFolder> known_folders() {
  std::optional<std::string> home;
  if (auto dir = platform::home_dir()) home = clean_path(dir->native(), PathStyle::Posix);
  std::vector<KnownFolder> out;
  for (auto& folder : known_folders_of(home, platform::read_user_dirs())) {
    struct stat status {};
    // stat follows links, so a standard folder that is a link to a folder stays in the list.
    if (::stat(folder.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      out.push_back(std::move(folder));
  }
  return out;
}

std::string home_folder_path() {
  if (auto dir = platform::home_dir()) return clean_path(dir->native(), PathStyle::Posix);
  return "Home";
}

}  // namespace diver::files
