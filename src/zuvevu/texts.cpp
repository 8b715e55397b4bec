#include "zuvevu/texts.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace diver::zuvevu {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the well-formed UTF-8 sequence at `at` and its code point; 0 when malformed.
std::size_t code_point_at(std::string_view text, std::size_t at, std::uint32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    cp = lead & 0x1F;
    length = 2;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    cp = lead & 0x0F;
    length = 3;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    cp = lead & 0x07;
    length = 4;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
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
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string strip_control_chars(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size() && kept < max_chars) {
    std::uint32_t cp = 0;
    const std::size_t length = code_point_at(text, i, cp);
    if (length == 0) {
      ++i;
      continue;
    }
    if (!(cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))) {
      out.append(text.substr(i, length));
      ++kept;
    }
    i += length;
  }
  return out;
}

}  // namespace diver::zuvevu
