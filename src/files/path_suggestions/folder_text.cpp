/*
 * Turns what is typed into an address field into one path text, working only on strings and never
 * asking the disk. The main route is resolve_typed_folder: it normalises the text (trim, unquote,
 * expand variables), picks the home folder, an absolute path or a join below the current folder,
 * and cleans the result. A ".." component is kept throughout, so callers must deal with it
 * themselves. The splitting helpers share root_length, which keeps a root from being taken for a
 * name. No state is kept between calls; process_environment alone reads from outside, and the
 * others get variables through the lookup they are handed.
 */
#include "files/path_suggestions/folder_text.h"

#include <algorithm>
#include <cstdlib>

#include "files/common/text.h"

namespace diver::files {
namespace {

using std::string;
using std::string_view;

// On Posix a backslash is an ordinary character of a name, so it must not split one there.
bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

char separator_of(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

// Where the root of a path ends: "/" on Posix; "C:\" or a bare "C:" on Windows, else nothing.
std::size_t root_length(string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/' ? 1 : 0;
  if (path.size() >= 2 && path[1] == ':')
    return path.size() >= 3 && is_separator(path[2], style) ? 3 : 2;
  if (!path.empty() && is_separator(path[0], style)) return 1;
  return 0;
}

}  // namespace

std::optional<string> process_environment(string_view name) {
  // A name holding '=' or NUL names no variable; getenv would read such a name differently.
  if (name.empty() || name.find('=') != string_view::npos || name.find('\0') != string_view::npos)
    return std::nullopt;
  // The copy supplies the terminating NUL that a string_view does not guarantee.
  const char* value = std::getenv(string(name).c_str());
  // A value that is not valid UTF-8 counts as unset, so %NAME% then stays as typed.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return string(value);
}

string_view trim_white_space(string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    auto c = next_code_point(text, pos);
    if (!c || !is_unicode_white_space(*c)) break;
    begin = pos;
  }
  // White space may take several bytes, so the text is scanned forwards again, with end moved
  // behind each code point that is not white space. Undecodable bytes count as content. The loop
  // ends only if next_code_point advances pos even when it yields nothing.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    auto c = next_code_point(text, pos);
    if (!c || !is_unicode_white_space(*c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

string ascii_lower(string_view text) {
  string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_equals_ignoring_case(string_view a, string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

string expand_environment(string_view text, const EnvironmentLookup& lookup) {
  string out(text);
  std::size_t from = 0;
  while (true) {
    const std::size_t open = out.find('%', from);
    if (open == string::npos) break;
    const std::size_t close = out.find('%', open + 1);
    if (close == string::npos) break;
    if (auto value = lookup(string_view(out).substr(open + 1, close - open - 1))) {
      out.replace(open, close - open + 1, *value);
      // Continuing behind the inserted value keeps a '%' inside it from being expanded again,
      // which could otherwise loop forever.
      from = open + value->size();
    } else {
      // The closing '%' is used up too: with A unset, "%A%B%" stays whole even if B is set.
      from = close + 1;
    }
  }
  return out;
}

string normalize_folder_text(string_view text, PathStyle style, const EnvironmentLookup& lookup) {
  string_view trimmed = trim_white_space(text);
  while (!trimmed.empty() && trimmed.front() == '"') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
  // Expansion comes after trimming, so blanks or quotes inside a variable's value survive.
  string out = expand_environment(trimmed, lookup);
  if (style == PathStyle::Windows) {
    std::replace(out.begin(), out.end(), '/', '\\');
    // Without the separator a bare drive would not count as absolute and would be joined below
    // another folder.
    if (out.size() == 2 && out[1] == ':') out.push_back('\\');
  }
  return out;
}

string join_path(string_view base, string_view rest, PathStyle style) {
  string out(base);
  if (rest.empty()) return out;
  if (!out.empty() && !is_separator(out.back(), style)) out.push_back(separator_of(style));
  out.append(rest);
  return out;
}

// For example, "//a/./b/" becomes "/a/b".
string clean_path(string_view path, PathStyle style) {
  if (style == PathStyle::Windows) return string(path);
  const bool absolute = !path.empty() && path[0] == '/';
  string out = absolute ? "/" : "";
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    const std::size_t start = pos;
    while (pos < path.size() && path[pos] != '/') ++pos;
    const string_view component = path.substr(start, pos - start);
    if (component.empty() || component == ".") continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(component);
  }
  // "./" leaves no component; "." keeps it distinct from an empty path.
  if (out.empty() && !path.empty()) return ".";
  return out;
}

std::optional<string> last_component(string_view path, PathStyle style) {
  const std::size_t root = root_length(path, style);
  string_view rest = path.substr(root);
  while (!rest.empty() && is_separator(rest.back(), style)) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  std::size_t start = rest.size();
  while (start > 0 && !is_separator(rest[start - 1], style)) --start;
  const string_view name = rest.substr(start);
  if (name == ".." || name == ".") return std::nullopt;
  return string(name);
}

// "/a/b" gives "/a" and "/a" gives "/", because the root is added back. A lone "a" gives an empty
// text, not none.
std::optional<string> parent_path(string_view path, PathStyle style) {
  const std::size_t root = root_length(path, style);
  string_view rest = path.substr(root);
  while (!rest.empty() && is_separator(rest.back(), style)) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  std::size_t start = rest.size();
  while (start > 0 && !is_separator(rest[start - 1], style)) --start;
  std::size_t end = start;
  while (end > 0 && is_separator(rest[end - 1], style)) --end;
  return string(path.substr(0, root + end));
}

string display_path_text(string_view path, PathStyle style) {
  if (style == PathStyle::Windows) {
    // Must be tested first, since the shorter prefix matches these paths too and would leave
    // "UNC\server".
    if (path.starts_with("\\\\?\\UNC\\")) return to_display_text("\\\\" + string(path.substr(8)));
    if (path.starts_with("\\\\?\\")) return to_display_text(path.substr(4));
  }
  return to_display_text(path);
}

string resolve_typed_folder(string_view typed, string_view current, string_view home,
                            PathStyle style, const EnvironmentLookup& lookup) {
  const string t = normalize_folder_text(typed, style, lookup);
  string out;
  // The word home wins over a folder of that name; "./home" still reaches it, as "/srv/home" from
  // "/srv".
  if (t.empty() || t == "~" || ascii_equals_ignoring_case(t, "home")) {
    out = string(home);
  } else if (t.size() >= 2 && t[0] == '~' && is_separator(t[1], style)) {
    out = join_path(home, string_view(t).substr(2), style);
  } else if (is_absolute_path_text(t, style)) {
    out = t;
  } else {
    string base = ascii_equals_ignoring_case(current, "home")
                      ? string(home)
                      : normalize_folder_text(current, style, lookup);
    // A relative place would be read against the program's working folder, which the page
    // never shows; the home folder stands in for it.
    if (!is_absolute_path_text(base, style)) base = join_path(home, base, style);
    // "~bob" also ends up here, as a plain name below the base.
    out = join_path(base, t, style);
  }
  return clean_path(out, style);
}

}  // namespace diver::files
