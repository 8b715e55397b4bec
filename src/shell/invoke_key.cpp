/*
 * Makes a 20-character invoke key by writing 16 random bytes as Z85 text, and compares a given key
 * with the expected one. Encoder and decoder share one alphabet, trading 4 bytes for 5 characters;
 * other lengths yield nullopt, never padding.
 */
#include "shell/invoke_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shell/panic.h"

namespace diver::shell {

namespace {
constexpr char kZ85Chars[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come lowest digit first, so the group fills from its end: bytes 0, 0, 0, 86
    // become "00011".
    for (int j = 4; j >= 0; --j) {
      group[j] = kZ85Chars[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::string> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t value = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      const char* at = std::strchr(kZ85Chars, text[i + j]);
      // strchr also matches the terminator, so a NUL in the text would otherwise count as digit
      // 85.
      if (at == nullptr || text[i + j] == '\0') return std::nullopt;
      value = value * 85 + static_cast<std::uint64_t>(at - kZ85Chars);
    }
    // Five digits reach 85^5 - 1 = 4437053124, past 32 bits; "#####" is refused here.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return out;
}

std::string generate_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal.
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      panic(std::string("the system random generator failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  // Sixteen divides by 4, so the optional always holds a value.
  return *z85_encode(bytes);
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  // No early exit, so timing doesn't reveal where keys first differ.
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace diver::shell
