// Portal identifiers and texts: the UUID test applied to every portal id a command receives or a
// portal answer carries, and the cleaning of free texts that come from the portal.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "zuvevu/error.h"

namespace diver::zuvevu {

// Five groups of 8, 4, 4, 4 and 12 ASCII hexadecimal digits (either case) joined by "-".
bool check_uuid(std::string_view text);

// A command's id argument: its ASCII lower-case form, or "invalid" with "Ungültige <label>.".
[[nodiscard]] std::expected<std::string, ZuvevuError> checked_uuid(std::string_view text,
                                                                   std::string_view label);

// The characters of `text` that are no control characters (U+0000–U+001F, U+007F–U+009F), in
// order, at most `max_chars` of them. Bytes that are no UTF-8 are dropped as well.
std::string strip_control_chars(std::string_view text, std::size_t max_chars);

}  // namespace diver::zuvevu
