/*
 * Chooses a media type for a file from its leading bytes and its name. media_type_for() tries the
 * signature table first, then the suffix table, and falls back to a generic binary type. Both
 * tables are constant and the returned views point at string literals, so they stay valid for the
 * whole run.
 */
#include "context/media_type.h"

#include <algorithm>
#include <array>

namespace diver::context {
namespace {

struct Signature {
  std::size_t offset;
  // Filled from sv literals so that zero bytes count: the icon magic is 4 bytes long, where a
  // plain C string would end at once.
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// Formats whose first bytes identify them; text formats have none and go by extension.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/x-icon"},
    Signature{0, "wOFF"sv, "application/font-woff"},
    Signature{0, "wOF2"sv, "application/font-woff"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
    Signature{0, "%PDF-"sv, "application/pdf"},
};

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

// Order does not matter here: each suffix starts with its only dot, so a path can match just one.
// ".mjs" does not end with ".js".
constexpr std::array kExtensions{
    Extension{".html", "text/html"},      Extension{".htm", "text/html"},
    Extension{".js", "text/javascript"},  Extension{".mjs", "text/javascript"},
    Extension{".css", "text/css"},        Extension{".json", "application/json"},
    Extension{".svg", "image/svg+xml"},   Extension{".png", "image/png"},
    Extension{".jpg", "image/jpeg"},      Extension{".jpeg", "image/jpeg"},
    Extension{".gif", "image/gif"},       Extension{".webp", "image/webp"},
    Extension{".ico", "image/x-icon"},    Extension{".woff", "font/woff"},
    Extension{".woff2", "font/woff2"},    Extension{".wasm", "application/wasm"},
    Extension{".pdf", "application/pdf"}, Extension{".txt", "text/plain"},
};

bool has_signature(std::span<const std::uint8_t> bytes, const Signature& signature) {
  // Content shorter than the signature, empty content included, must fail here, as std::equal
  // would read past its end.
  if (bytes.size() < signature.offset + signature.magic.size()) return false;
  // The cast is needed where char is signed: 0x89 would otherwise compare as -119 against 137.
  return std::equal(
      signature.magic.begin(), signature.magic.end(),
      bytes.begin() + static_cast<std::ptrdiff_t>(signature.offset),
      [](char magic, std::uint8_t byte) { return static_cast<std::uint8_t>(magic) == byte; });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      // Folds ASCII letters only, independent of the locale; other bytes compare
                      // unchanged.
                      auto lower = [](char c) {
                        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                      };
                      return lower(a) == lower(b);
                    });
}

}  // namespace

std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  // An SVG is text that may well begin like something else; its name decides.
  if (!ends_with_ignoring_case(path, ".svg")) {
    // Content outranks the name: PNG bytes in "photo.jpg" give image/png.
    for (const Signature& signature : kSignatures) {
      if (has_signature(bytes, signature)) return signature.type;
    }
  }
  // Reached by content no signature matched, such as "INDEX.HTML" holding markup. The path must
  // end in the suffix, so "app.js?v=1" would fall through to the generic type.
  for (const Extension& extension : kExtensions) {
    if (ends_with_ignoring_case(path, extension.suffix)) return extension.type;
  }
  return "application/octet-stream";
}

}  // namespace diver::context
