#include "platform/user_dirs.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace diver::platform {
namespace {

using std::string;
using std::string_view;

// In the order of `UserDir`.
constexpr std::array<string_view, kUserDirCount> kKeys = {
    "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",   "XDG_PICTURES_DIR",
    "XDG_MUSIC_DIR",   "XDG_VIDEOS_DIR",    "XDG_PUBLICSHARE_DIR"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

string_view trim(string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// An absolute path by its components: repeated separators, "." components and a trailing
// separator go. None for a relative path or one with a ".." component, which could lead
// anywhere.
std::optional<string> clean_absolute(string_view text) {
  if (text.empty() || text.front() != '/') return std::nullopt;
  string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == '/') ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != '/') ++pos;
    const string_view component = text.substr(start, pos - start);
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    out.push_back('/');
    out.append(component);
  }
  return out.empty() ? string("/") : out;
}

// The text between the double quotes of an entry, with the escapes a shell honours there;
// none when the quotes are missing or anything but blanks follows them.
std::optional<string> quoted_text(string_view raw) {
  raw = trim(raw);
  if (raw.empty() || raw.front() != '"') return std::nullopt;
  string value;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      if (!trim(raw.substr(i + 1)).empty()) return std::nullopt;
      return value;
    }
    if (c == '\\' && i + 1 < raw.size() &&
        string_view("$`\"\\").find(raw[i + 1]) != string_view::npos) {
      value.push_back(raw[++i]);
      continue;
    }
    value.push_back(c);
  }
  return std::nullopt;
}

std::optional<string> entry_value(string_view raw, const string& home) {
  auto text = quoted_text(raw);
  if (!text) return std::nullopt;
  string absolute;
  if (text->starts_with("$HOME")) {
    const string_view rest = string_view(*text).substr(5);
    // "$HOMEDIR/x" names another variable, not the home folder.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    absolute = home + string(rest);
  } else {
    absolute = *text;
  }
  auto cleaned = clean_absolute(absolute);
  if (!cleaned || *cleaned == home) return std::nullopt;
  return cleaned;
}

}  // namespace

UserDirs parse_user_dirs(std::optional<string_view> text, string_view home_text) {
  UserDirs dirs;
  const auto home = clean_absolute(home_text);
  if (!home) return dirs;
  bool desktop_named = false;
  string_view rest = text.value_or(string_view());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const string_view line = trim(rest.substr(0, end));
    rest = end == string_view::npos ? string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == string_view::npos) continue;
    const auto key = std::find(kKeys.begin(), kKeys.end(), trim(line.substr(0, equals)));
    if (key == kKeys.end()) continue;
    const auto index = static_cast<std::size_t>(key - kKeys.begin());
    // As in the shell that the file is written for, the last entry of a name counts.
    dirs.dirs[index] = entry_value(line.substr(equals + 1), *home);
    if (index == static_cast<std::size_t>(UserDir::Desktop)) desktop_named = true;
  }
  if (!desktop_named) dirs[UserDir::Desktop] = (*home == "/" ? string() : *home) + "/Desktop";
  return dirs;
}

UserDirs read_user_dirs() {
  const auto home = home_dir();
  if (!home) return {};
  const auto config = config_home();
  std::ifstream file;
  if (config) file.open(*config / "user-dirs.dirs", std::ios::binary);
  if (!file) return parse_user_dirs(std::nullopt, home->native());
  std::ostringstream text;
  text << file.rdbuf();
  return parse_user_dirs(text.str(), home->native());
}

}  // namespace diver::platform
