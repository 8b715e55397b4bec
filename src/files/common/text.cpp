/*
 * Turns raw name bytes into valid UTF-8 and classifies white space, keeping no state between
 * calls.
 */
#include "files/common/text.h"

namespace diver::files {

std::string to_display_text(std::string_view native) {
  std::string out;
  out.reserve(native.size());
  std::size_t pos = 0;
  while (pos < native.size()) {
    std::size_t start = pos;
    if (next_code_point(native, pos)) {
      out.append(native.substr(start, pos - start));
    } else {
      // A failed decode advances by one byte, so the three bytes 'a', FF, 'b' become five: 'a', EF
      // BF BD, 'b'.
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace diver::files
