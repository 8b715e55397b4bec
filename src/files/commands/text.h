// Unicode helpers of the file commands: UTF-8 decoding, and display text from native names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace diver::files {

// Decodes the code point at `text[pos]` and advances `pos`; none for an invalid sequence (then
// `pos` moves past its first byte).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// Native names are bytes: invalid UTF-8 sequences become U+FFFD so that pages get text.
std::string to_display_text(std::string_view native);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace diver::files
