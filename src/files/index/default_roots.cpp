#include "files/index/default_roots.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "files/index/file_system.h"
#include "platform/paths.h"

namespace diver::files::index {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::string> user_dir_value(std::string_view raw, std::string_view home) {
  raw = trim(raw);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;  // shell-style escapes
    value += raw[i];
  }
  if (value.starts_with("$HOME")) {
    std::string_view rest = std::string_view(value).substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    value = std::string(home) + std::string(rest);
  } else if (!value.starts_with('/')) {
    return std::nullopt;
  }
  if (strip_trailing_separators(value) == strip_trailing_separators(home)) return std::nullopt;
  return value;
}

}  // namespace

UserDirs parse_user_dirs(std::string_view text, std::string_view home) {
  UserDirs dirs;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view view = trim(line);
    if (view.empty() || view.front() == '#') continue;
    auto equals = view.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(view.substr(0, equals));
    auto value = user_dir_value(view.substr(equals + 1), home);
    if (key == "XDG_DOCUMENTS_DIR") dirs.documents = value;
    if (key == "XDG_DESKTOP_DIR") dirs.desktop = value;
    if (key == "XDG_DOWNLOAD_DIR") dirs.downloads = value;
  }
  return dirs;
}

std::vector<std::string> dedupe_roots(const std::vector<std::optional<std::string>>& candidates,
                                      PathStyle style) {
  std::vector<std::string> out;
  std::set<std::string> keys;
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    if (!file_system().metadata(*candidate, FollowLinks::Yes)) continue;
    if (!keys.insert(normalize_path_key(*candidate, style)).second) continue;
    out.push_back(*candidate);
  }
  return out;
}

std::vector<std::string> default_index_roots() {
  auto home = platform::home_dir();
  if (!home) return {};
  std::filesystem::path config = *home / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    config = xdg;
  std::ifstream file(config / "user-dirs.dirs");
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  UserDirs dirs = parse_user_dirs(text.str(), home->string());
  return dedupe_roots({dirs.documents, dirs.desktop, dirs.downloads});
}

}  // namespace diver::files::index
