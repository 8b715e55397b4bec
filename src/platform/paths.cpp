/*
 * Works out the program's folders from the environment, with fixed defaults. The variable lookup
 * falls back on the home folder, and the program's own folders add the identifier to a base
 * folder. A missing home travels up as an empty optional. The environment is read on every call,
 * and no folder is created here.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace diver::platform {

namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // An empty variable fails the slash test too, as its first character is the terminator. The home
  // folder is not needed when the variable is usable.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
    return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home);
  // The entry lies in storage that later password lookups may overwrite, so its path is copied out
  // at once.
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> data_home() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::vector<std::filesystem::path> config_dirs() {
  std::vector<std::filesystem::path> dirs;
  const char* value = std::getenv("XDG_CONFIG_DIRS");
  std::string_view rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // "/a::b:/c" gives "/a" and "/c": the empty and the relative entry are skipped.
    if (!entry.empty() && entry.front() == '/') dirs.emplace_back(std::string(entry));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (dirs.empty()) dirs.emplace_back("/etc/xdg");
  return dirs;
}

std::optional<std::filesystem::path> app_data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier);
}

std::optional<std::filesystem::path> app_config_dir() {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier);
}

std::optional<std::filesystem::path> app_log_dir() {
  auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier) / "logs";
}

}  // namespace diver::platform
