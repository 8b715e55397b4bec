/*
 * Checks identifiers and cleans texts that come from outside before they are used or shown.
 * `checked_uuid` builds on `check_uuid`, while `strip_control_chars` works alone.
 */
#include "zuvevu/texts.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "text/utf8.h"

namespace diver::zuvevu {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool check_uuid(std::string_view text) {
  static constexpr std::array<std::size_t, 4> kDashes = {8, 13, 18, 23};
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::expected<std::string, ZuvevuError> checked_uuid(std::string_view text,
                                                     std::string_view label) {
  if (!check_uuid(text))
    return std::unexpected(
        ZuvevuError{ZuvevuErrorCode::Invalid, fmt::format("Ungültige {}.", label)});
  // Only A to F need lowering, as the check has let through nothing but hex digits and dashes.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// `max_chars` counts kept code points, so dropped ones use up nothing: "\x07äb" with a limit of 1
// gives "ä", which is two bytes. A character is never split.
std::string strip_control_chars(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size() && kept < max_chars) {
    const std::size_t start = i;
    const auto cp = diver::text::next_code_point(text, i);
    if (!cp) continue;  // a malformed byte is dropped
    if (!(*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F))) {
      out.append(text.substr(start, i - start));
      ++kept;
    }
  }
  return out;
}

}  // namespace diver::zuvevu
