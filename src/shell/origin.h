// URL origins (scheme, host, port) compared by value, never by text prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace diver::shell {

struct Origin {
  std::string scheme;      // lower case, without ':'
  std::string host;        // lower case; IPv6 without brackets
  std::uint16_t port = 0;  // the scheme's default port when the URL names none (0 if it has none)

  bool operator==(const Origin&) const = default;
  // "scheme://host[:port]", the port left out when it is the scheme's default.
  std::string to_string() const;
};

// The origin of an absolute URL with an authority ("https://host:port/…"). None for relative
// URLs, URLs without a host, malformed ports or hosts, and opaque URLs (blob:, data:, about:).
std::optional<Origin> parse_origin(std::string_view url);

// An address as a log line may name it: its scheme and host ("https://portal.example",
// "mailto:" for addresses without a host, "-" for text that is no address). Path, query,
// fragment, user info and port stay out; they can carry personal data.
std::string scheme_and_host(std::string_view url);

// The scheme's default port: http/ws 80, https/wss 443, else 0.
std::uint16_t default_port(std::string_view scheme);

// The origin under which the shell serves the embedded pages.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
Origin app_origin();

}  // namespace diver::shell
