/*
 * Turns a shortcut's text into its German display label. The text is cut at each plus sign, every
 * piece is trimmed and lowercased, and then counted as a modifier or taken as the key. Modifiers
 * are only flags, so their order and repetition in the input do not matter: "Shift+Ctrl+KeyK"
 * gives "Strg+Umschalt+K".
 */
#include "shortcut/shortcut_label.h"

#include <array>
#include <vector>

namespace diver::shortcut {

namespace {

// The ASCII white space and the other characters of Unicode's White_Space set, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Repeats until a pass removes nothing, because ASCII and wide spaces may alternate at either end.
// The result is a view into `text` and must not outlive it.
std::string_view trim_white_space(std::string_view text) {
  bool trimmed = true;
  while (trimmed && !text.empty()) {
    trimmed = false;
    if (is_ascii_space(text.front())) {
      text.remove_prefix(1);
      trimmed = true;
    } else if (is_ascii_space(text.back())) {
      text.remove_suffix(1);
      trimmed = true;
    }
    for (auto space : kWideSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// Changes only A to Z, independent of locale, so the bytes of a multi-byte UTF-8 character are
// left alone.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string format_shortcut_label(std::string_view shortcut) {
  bool control = false, alt = false, shift = false, super = false;
  std::string key;
  std::size_t start = 0;
  // Runs at least once, even for an empty text, and leaves after the piece that has no plus sign
  // behind it.
  while (true) {
    const std::size_t plus = shortcut.find('+', start);
    const std::string_view piece = shortcut.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string word = ascii_lower(trim_white_space(piece));
    if (word == "ctrl" || word == "control") {
      control = true;
    } else if (word == "alt" || word == "option") {
      alt = true;
    } else if (word == "shift") {
      shift = true;
    } else if (word == "super" || word == "meta" || word == "cmd" || word == "command") {
      super = true;
    } else if (word == "space") {
      key = "Leertaste";
    } else {
      // A word such as "keyk" loses its prefix and becomes "K". Each non-modifier piece overwrites
      // the one before, so "A+B" shows "B".
      std::string_view rest = word;
      while (rest.starts_with("key")) rest.remove_prefix(3);
      key = ascii_upper(rest);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::vector<std::string> parts;
  if (control) parts.emplace_back("Strg");
  if (alt) parts.emplace_back("Alt");
  if (shift) parts.emplace_back("Umschalt");
  if (super) parts.emplace_back("Win");
  // Added even when empty, so "Ctrl+" gives "Strg+".
  parts.push_back(key);
  std::string label;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) label += '+';
    label += parts[i];
  }
  return label;
}

}  // namespace diver::shortcut
