// The command channel's invoke key: 16 random bytes as 20 characters of Z85, new at each start.
// Only the bridge script's closure holds it, so a call carrying it came from a frame in which
// that script ran.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace diver::shell {

// Z85 (the ZeroMQ base-85 encoding): each 4-byte group, read big-endian, becomes 5 characters.
// None when the length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
std::optional<std::string> z85_decode(std::string_view text);

// A fresh key from getrandom(2). A system that cannot give random bytes is a fatal fault.
std::string generate_invoke_key();

// Compares in constant time for equal lengths.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace diver::shell
