/*
 * Turns shortcut text into a Shortcut, and a Shortcut into an accelerator string. parse_shortcut
 * cuts the text at each plus sign, trims and lower-cases the piece, and takes it as a modifier or
 * passes it to key_name. What key_name returns is already an X key name, which is why
 * accelerator_text can append it unchanged. Nothing is remembered between calls.
 */
#include "platform/global_shortcut.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

namespace diver::platform {

namespace {

// Works on ASCII bytes alone, so the result does not depend on the locale and the bytes of a UTF-8
// character pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kNamedKeys = {{
    {"space", "space"},         {"enter", "Return"},     {"return", "Return"},
    {"escape", "Escape"},       {"esc", "Escape"},       {"tab", "Tab"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},    {"insert", "Insert"},
    {"home", "Home"},           {"end", "End"},          {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},  {"arrowup", "Up"},       {"up", "Up"},
    {"arrowdown", "Down"},      {"down", "Down"},        {"arrowleft", "Left"},
    {"left", "Left"},           {"arrowright", "Right"}, {"right", "Right"},
}};

// The X key name of one key word (lower-cased), or none.
std::optional<std::string> key_name(std::string_view word) {
  for (const auto& [name, x_name] : kNamedKeys) {
    if (word == name) return std::string(x_name);
  }
  std::string_view rest = word;
  // The length check leaves exactly one character after the prefix: "keya" becomes "a", while
  // "keyab" stays whole and ends as unknown.
  if (rest.starts_with("key") && rest.size() == 4) rest.remove_prefix(3);
  if (rest.starts_with("digit") && rest.size() == 6) rest.remove_prefix(5);
  if (rest.size() == 1 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= '0' && rest[0] <= '9')))
    return std::string(rest);
  // A lone "f" has already returned as a letter. Three characters at most keep the number below
  // 100, so it cannot overflow.
  if (rest.size() >= 2 && rest.size() <= 3 && rest[0] == 'f') {
    int number = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // Refusing a leading zero turns away "f0" and "f05"; "f24" gives 2 * 10 + 4 = 24 and passes,
    // "f25" falls through to none.
    if (rest[1] != '0' && number >= 1 && number <= 24) return fmt::format("F{}", number);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool has_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view piece = trim(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    const std::string word = ascii_lower(piece);
    if (word == "ctrl" || word == "control") {
      shortcut.control = true;
    } else if (word == "alt" || word == "option") {
      shortcut.alt = true;
    } else if (word == "shift") {
      shortcut.shift = true;
    } else if (word == "super" || word == "meta" || word == "cmd" || word == "command") {
      shortcut.super = true;
    } else if (word.empty()) {
      // Reached by an empty text, "ctrl+" and "ctrl++a" alike, so the plus sign itself cannot be
      // the key.
      return std::unexpected(std::string("empty part in shortcut"));
    } else {
      auto key = key_name(word);
      if (!key) return std::unexpected(fmt::format("unknown key {:?}", std::string(piece)));
      if (has_key) return std::unexpected(std::string("more than one key in shortcut"));
      shortcut.key = std::move(*key);
      has_key = true;
    }
    if (plus == std::string_view::npos) break;
    // After a trailing plus this equals the text's length, which substr still accepts, giving an
    // empty piece.
    start = plus + 1;
  }
  if (!has_key) return std::unexpected(std::string("shortcut without a key"));
  return shortcut;
}

// Modifiers come out in a fixed order whatever order they were typed in: "shift+ctrl+a" gives
// "<Control><Shift>a".
std::string accelerator_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.control) out += "<Control>";
  if (shortcut.alt) out += "<Alt>";
  if (shortcut.shift) out += "<Shift>";
  if (shortcut.super) out += "<Super>";
  out += shortcut.key;
  return out;
}

}  // namespace diver::platform
