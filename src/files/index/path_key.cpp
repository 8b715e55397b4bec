/*
 * Turns path texts into keys that compare byte for byte, and tests whether one key lies at or
 * below another. For Posix a key is the path with its trailing separators cut; for Windows text
 * the slashes are unified and the result goes through `unicode_lower`. That lowering decodes the
 * whole text first, because a sigma's form depends on the letters around it, then encodes it again
 * character by character. Nothing here touches the disk or keeps state.
 */
#include "files/index/path_key.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "files/index/unicode_lower_table.h"

namespace diver::files::index {

namespace {

// When `valid` is false, `code` holds leftovers and must not be read; `begin` and `length` then
// locate the single raw byte to copy.
struct Decoded {
  char32_t code;
  std::size_t begin;
  std::size_t length;
  bool valid;
};

std::vector<Decoded> decode_utf8(std::string_view text) {
  std::vector<Decoded> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80         ? 1
                         : (byte >> 5) == 6  ? 2
                         : (byte >> 4) == 14 ? 3
                         : (byte >> 3) == 30 ? 4
                                             : 0;
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is never read past it.
    bool valid = length != 0 && i + length <= text.size();
    char32_t code = 0;
    if (valid) {
      // The mask drops the length marker of the lead byte: for C3 89 it leaves 3, and the loop
      // makes (3 << 6) | 9 = 0xC9.
      code = length == 1 ? byte : byte & (0x7F >> length);
      for (std::size_t k = 1; k < length && valid; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) valid = false;
        code = (code << 6) | (next & 0x3F);
      }
    }
    // Only the lead byte is given up, so decoding resumes at the very next byte, which may start a
    // good character.
    if (!valid) length = 1;
    out.push_back({code, i, length, valid});
    i += length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Needs ranges sorted by `first` and not overlapping: only the last one starting at or before
// `code` can then hold it.
template <std::size_t N>
bool in_ranges(const std::array<CodeRange, N>& ranges, char32_t code) {
  auto found = std::upper_bound(ranges.begin(), ranges.end(), code,
                                [](char32_t c, const CodeRange& r) { return c < r.first; });
  return found != ranges.begin() && code <= std::prev(found)->last;
}

std::optional<char32_t> simple_lower(char32_t code) {
  auto found = std::lower_bound(kLowerMappings.begin(), kLowerMappings.end(), code,
                                [](const LowerMapping& m, char32_t c) { return m.from < c; });
  if (found != kLowerMappings.end() && found->from == code) return found->to;
  return std::nullopt;
}

constexpr char32_t kCapitalSigma = 0x3A3;

// Final_Sigma: a cased letter before (case-ignorable ones skipped) and none after.
bool is_final_sigma(const std::vector<Decoded>& chars, std::size_t at) {
  bool cased_before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (chars[i].valid && in_ranges(kCaseIgnorableRanges, chars[i].code)) continue;
    cased_before = chars[i].valid && in_ranges(kCasedRanges, chars[i].code);
    break;
  }
  // A sigma that stands alone or after a space keeps the ordinary small form.
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < chars.size(); ++i) {
    if (chars[i].valid && in_ranges(kCaseIgnorableRanges, chars[i].code)) continue;
    return !(chars[i].valid && in_ranges(kCasedRanges, chars[i].code));
  }
  return true;
}

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  auto chars = decode_utf8(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Decoded& c = chars[i];
    if (!c.valid) {
      out.append(text.substr(c.begin, c.length));
    } else if (c.code == kCapitalSigma) {
      // The last sigma of "ΟΔΟΣ" becomes 0x3C2, one inside a word 0x3C3.
      append_utf8(out, is_final_sigma(chars, i) ? 0x3C2 : 0x3C3);
    } else if (c.code == 0x130) {
      // One character becomes two here, which the one-to-one table cannot express.
      out += 'i';
      append_utf8(out, 0x307);
    } else if (c.code < 0x80) {
      out += (c.code >= 'A' && c.code <= 'Z') ? static_cast<char>(c.code + 32)
                                              : static_cast<char>(c.code);
    } else {
      append_utf8(out, simple_lower(c.code).value_or(c.code));
    }
  }
  return out;
}

std::string normalize_path_key(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return strip_trailing_separators(path, style);
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  return unicode_lower(slashed);
}

std::string strip_trailing_separators(std::string_view path, PathStyle style) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1], style)) --end;
  if (end == 0 && !path.empty() && style == PathStyle::Posix) return "/";
  return std::string(path.substr(0, end));
}

std::string normalize_root_path(std::string_view root) {
  if (root.empty()) return {};
  const bool absolute = root.front() == '/';
  std::string out;
  out.reserve(root.size());
  std::size_t start = 0;
  // `<=` is safe: `find` and `substr` accept a start equal to the size, and the last step moves
  // `start` beyond it.
  while (start <= root.size()) {
    std::size_t end = root.find('/', start);
    if (end == std::string_view::npos) end = root.size();
    std::string_view component = root.substr(start, end - start);
    if (!component.empty() && component != ".") {
      // "/x//./Data/" gives "/x/Data", while "./a/b" gives "a/b" with no leading slash.
      if (absolute || !out.empty()) out += '/';
      out.append(component);
    }
    start = end + 1;
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

bool path_is_at_or_below(std::string_view path_key, std::string_view root_key, PathStyle style) {
  if (path_key == root_key) return true;
  // The root already ends in its separator, so the check below would look for a second one and
  // reject "/x".
  if (style == PathStyle::Posix && root_key == "/") return path_key.starts_with('/');
  const char separator = style == PathStyle::Posix ? '/' : '\\';
  // The separator after the prefix keeps "/x/Data2" from counting as below "/x/Data".
  return path_key.size() > root_key.size() && path_key.starts_with(root_key) &&
         path_key[root_key.size()] == separator;
}

}  // namespace diver::files::index
