/*
 * Narrows the platform's user dirs to three and filters them into index roots, asking the file
 * system through file_system(), so an installed replacement answers here too.
 */
#include "files/index/default_roots.h"

#include <set>

#include "files/index/file_system.h"
#include "platform/user_dirs.h"

namespace diver::files::index {

namespace {

UserDirs index_dirs(const platform::UserDirs& dirs) {
  using platform::UserDir;
  return {dirs[UserDir::Documents], dirs[UserDir::Desktop], dirs[UserDir::Downloads]};
}

}  // namespace

UserDirs parse_user_dirs(std::string_view text, std::string_view home) {
  return index_dirs(platform::parse_user_dirs(text, home));
}

std::vector<std::string> dedupe_roots(const std::vector<std::optional<std::string>>& candidates,
                                      PathStyle style) {
  std::vector<std::string> out;
  std::set<std::string> keys;
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    // With links followed a linked folder counts by its target; an error of whatever kind drops
    // the candidate silently.
    if (!file_system().metadata(*candidate, FollowLinks::Yes)) continue;
    // The key is recorded after the existence check, so a missing candidate cannot displace a
    // later one of equal key.
    if (!keys.insert(normalize_path_key(*candidate, style)).second) continue;
    out.push_back(*candidate);
  }
  return out;
}

std::vector<std::string> default_index_roots() {
  const UserDirs dirs = index_dirs(platform::read_user_dirs());
  return dedupe_roots({dirs.documents, dirs.desktop, dirs.downloads});
}

}  // namespace diver::files::index
