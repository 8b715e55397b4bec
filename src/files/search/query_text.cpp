/*
 * Turns typed search text into LIKE patterns and FTS5 match strings. One UTF-8 decoder serves both
 * the white-space splitter and the character counter; the match builder uses both, and trimming
 * reuses the split. Words and trimmed text are views into the caller's buffer, which must outlive
 * them.
 */
#include "files/search/query_text.h"

namespace diver::files::search {

namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the scalar at `i`; sets `length`. Invalid bytes count as one non-white character.
char32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  auto byte = static_cast<unsigned char>(text[i]);
  length = byte < 0x80         ? 1
           : (byte >> 5) == 6  ? 2
           : (byte >> 4) == 14 ? 3
           : (byte >> 3) == 30 ? 4
                               : 1;
  // A sequence cut off by the end of the text counts as one byte, so callers that step by the
  // length never pass the end.
  if (length == 1 || i + length > text.size()) {
    length = 1;
    return byte < 0x80 ? byte : 0xFFFD;
  }
  // Keeps the lead byte's payload bits: C2 A0 gives 0x02, then (0x02 << 6) | 0x20 = 0xA0, a
  // no-break space.
  char32_t code = byte & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return code;
}

}  // namespace

std::string like_pattern(std::string_view text, LeadingPercent leading) {
  std::string out;
  out.reserve(text.size() + 4);
  if (leading == LeadingPercent::Yes) out += '%';
  for (char c : text) {
    // SQLite's LIKE has no default escape character, so the statement must name the backslash in
    // ESCAPE. With a leading percent, 50% becomes %50\%%.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t length = 1;
    char32_t c = decode(text, i, length);
    if (is_white(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  auto words = split_unicode_whitespace(text);
  if (words.empty()) return text.substr(0, 0);
  // Spans the first word to the last, so white space between words stays as typed.
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t length = 1;
    (void)decode(text, i, length);
    i += length;
  }
  return count;
}

std::optional<std::string> fts_match_query(std::string_view trimmed_query) {
  std::string out;
  for (std::string_view word : split_unicode_whitespace(trimmed_query)) {
    // A trigram index cannot match fewer than three characters. Scalars are counted, not bytes:
    // two CJK characters take six bytes but are still skipped.
    if (count_scalars(word) < 3) continue;
    if (!out.empty()) out += " AND ";
    out += '"';
    for (char c : word) {
      // Inside quotes, words such as OR and signs such as * are plain text to FTS5; only the
      // quotation mark needs doubling.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace diver::files::search
