// Unicode helpers of the file commands: UTF-8 decoding, and display text from native names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace diver::files {

using text::is_valid_utf8;
using text::next_code_point;

// Native names are bytes: invalid UTF-8 sequences become U+FFFD so that pages get text.
std::string to_display_text(std::string_view native);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace diver::files
