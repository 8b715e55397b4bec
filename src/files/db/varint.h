// SQLite's variable-length integers, as its full-text tables store them in their records:
// big-endian groups of seven bits with the high bit set on all but the last, the ninth byte whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace diver::files::db {

// The integer at `at`, which moves past it; none when the bytes end first.
inline std::optional<std::uint64_t> read_varint(std::span<const unsigned char> bytes,
                                                std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const unsigned char byte = bytes[at++];
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  return value;
}

inline void append_varint(std::vector<unsigned char>& out, std::uint64_t value) {
  if (value >> 56) {
    // Eight groups of seven bits, then the last eight bits whole.
    unsigned char bytes[9];
    bytes[8] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
    for (int i = 7; i >= 0; --i, value >>= 7)
      bytes[i] = static_cast<unsigned char>((value & 0x7F) | 0x80);
    out.insert(out.end(), bytes, bytes + 9);
    return;
  }
  unsigned char bytes[8];
  int n = 0;
  do {
    bytes[n++] = static_cast<unsigned char>((value & 0x7F) | 0x80);
    value >>= 7;
  } while (value != 0);
  bytes[0] &= 0x7F;  // the lowest group comes last and ends the integer
  for (int i = n - 1; i >= 0; --i) out.push_back(bytes[i]);
}

}  // namespace diver::files::db
