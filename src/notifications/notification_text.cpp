/*
 * Decodes UTF-8 one character at a time and builds the counting, the tag check and the cleaning on
 * that single walk, so they agree on what a character is. The combined check measures the raw
 * texts first and cleans them only once lengths and tag have passed.
 */
#include "notifications/notification_text.h"

namespace diver::notifications {

namespace {

// One character of a UTF-8 text: its code point and its bytes. A byte that starts no valid
// sequence stands alone as U+FFFD (the command channel only hands us valid UTF-8).
struct Char {
  char32_t code;
  std::string_view bytes;
};

// Needs `at` inside the text. The lead byte gives the length and the top bits, and each following
// byte adds six more: for C3 A9, 0xC3 & 0x1F is 3, then 3 << 6 | 0x29 gives 0xE9.
Char next_char(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    return {lead, text.substr(at, 1)};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {U'\uFFFD', text.substr(at, 1)};
  }
  // A sequence cut off by the end gives up its lead byte alone, so the bytes after it are decoded
  // afresh: a final E2 82 counts as two characters.
  if (at + length > text.size()) return {U'\uFFFD', text.substr(at, 1)};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {U'\uFFFD', text.substr(at, 1)};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, text.substr(at, length)};
}

template <class F>
void for_each_char(std::string_view text, F&& f) {
  for (std::size_t at = 0; at < text.size();) {
    Char c = next_char(text, at);
    at += c.bytes.size();
    f(c);
  }
}

// The Unicode White_Space set.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_tag_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == ':' || c == '_';
}

bool valid_tag(std::string_view tag) {
  std::size_t count = 0;
  bool ok = true;
  for_each_char(tag, [&](const Char& c) {
    ++count;
    if (!is_tag_char(c.code)) ok = false;
  });
  return ok && count <= kMaxTagChars;
}

}  // namespace

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for_each_char(text, [&](const Char&) { ++count; });
  return count;
}

std::string normalize_notification_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A blank is owed, not written, until a visible character follows; this drops blanks at both
  // ends. "  a \t b " becomes "a b".
  bool blank_pending = false;
  for_each_char(text, [&](const Char& c) {
    // White space must be tested before controls, because tab, line feed and U+0085 belong to both
    // sets and would otherwise vanish, joining the words around them.
    if (is_white_space(c.code)) {
      blank_pending = true;
    } else if (is_control(c.code)) {
      // Dropped without ending or starting a run of white space.
    } else {
      if (blank_pending && !out.empty()) out += ' ';
      out += c.bytes;
      blank_pending = false;
    }
  });
  return out;
}

std::string clean_notification_body(std::string_view body) {
  std::string out;
  // Splitting comes before cleaning, which would turn line feeds into blanks. "a\n \n b" gives the
  // pieces "a", " " and " b", and so "a\nb". A text ending in a line feed yields one last empty
  // piece, which is dropped.
  for (std::size_t start = 0;;) {
    std::size_t end = body.find('\n', start);
    std::string line = normalize_notification_text(
        body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::expected<CleanNotification, std::string> check_notification(std::string_view title,
                                                                 std::string_view body,
                                                                 std::string_view tag) {
  // Lengths are those of the texts as received: a title of 121 blanks is too long, not empty.
  if (count_chars(title) > kMaxTitleChars) return std::unexpected(std::string("title is too long"));
  if (count_chars(body) > kMaxBodyChars) return std::unexpected(std::string("body is too long"));
  if (!valid_tag(tag)) return std::unexpected(std::string("invalid tag"));
  CleanNotification clean{normalize_notification_text(title), clean_notification_body(body)};
  // Tested after cleaning, so a title of three blanks, short enough to pass the length check, is
  // refused here.
  if (clean.title.empty()) return std::unexpected(std::string("title is empty"));
  return clean;
}

}  // namespace diver::notifications
