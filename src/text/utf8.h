// UTF-8 decoding shared by every place that checks or cleans text: strict (overlong forms,
// surrogates and code points past U+10FFFF are invalid).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace diver::text {

// Decodes the code point at `text[pos]` and advances `pos`; none for an invalid sequence (then
// `pos` moves past its first byte).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

}  // namespace diver::text
