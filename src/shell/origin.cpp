// Origin parsing: deliberately strict. Anything this parser cannot read with certainty yields no
// origin, and no origin never matches a grant or the portal, so doubt always ends in refusal.
#include "shell/origin.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace diver::shell {
namespace {

// Touches ASCII letters only and ignores the locale; other bytes pass through unchanged.
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

// URLs whose text after the scheme is no authority, so they carry no origin of their own.
constexpr std::array<std::string_view, 5> kOpaqueSchemes = {"blob", "data", "about", "javascript",
                                                            "mailto"};

// Takes the text before the first ':' and returns it in lower case, so callers can compare it with
// lower-case literals.
std::optional<std::string> parse_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  for (char c : text) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '.' && c != '-') return std::nullopt;
  }
  return lowered(text);
}

// Expects text already lowered: an upper-case letter fails here, as do '%' and non-ASCII bytes.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '-' || c == '_';
}

struct HostPort {
  std::string host;
  // Points into the text given to split_host_port, so it must not outlive that text.
  std::string_view port;  // digits, possibly empty
  bool has_port = false;
};

// Splits an authority already stripped of user info. The port's digits are not checked here;
// parse_port does that.
std::optional<HostPort> split_host_port(std::string_view hostport) {
  HostPort out;
  std::string_view rest;
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give "::1"
    // and rest becomes ":80".
    const std::string_view literal = hostport.substr(1, close - 1);
    if (literal.empty()) return std::nullopt;
    for (char c : literal) {
      // A literal with a dotted IPv4 tail or a zone suffix is refused, since '.' and '%' are not
      // accepted.
      if (!is_hex(c) && c != ':') return std::nullopt;
    }
    out.host = lowered(literal);
    rest = hostport.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    // Splitting at the first colon leaves any later one in the port: "a:1:2" yields port "1:2",
    // which parse_port refuses.
    const auto colon = hostport.find(':');
    out.host = lowered(hostport.substr(0, colon));
    if (out.host.empty()) return std::nullopt;
    for (char c : out.host) {
      if (!is_host_char(c)) return std::nullopt;
    }
    if (colon != std::string_view::npos) rest = hostport.substr(colon);
  }
  // Here rest is empty or starts with ':'. A bare "host:" sets has_port with an empty port.
  if (!rest.empty()) {
    out.has_port = true;
    out.port = rest.substr(1);
  }
  return out;
}

// The digit check runs first; from_chars then reports numbers too large for unsigned, and the
// comparison catches the remainder, such as 65536. Empty input fails too, so the caller tests for
// it beforehand.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

std::optional<Origin> parse_origin(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto scheme = parse_scheme(url.substr(0, colon));
  if (!scheme) return std::nullopt;
  for (std::string_view opaque : kOpaqueSchemes) {
    if (*scheme == opaque) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Without a delimiter the search returns npos, and substr then takes all of rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Browsers read '\' as a path separator in some schemes and not in others; whitespace and
  // control characters are stripped by some parsers. Text that two parsers could read as
  // different hosts is refused.
  for (char c : authority) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  auto hostport = split_host_port(authority);
  if (!hostport) return std::nullopt;

  Origin origin;
  origin.scheme = std::move(*scheme);
  origin.host = std::move(hostport->host);
  origin.port = default_port(origin.scheme);
  if (hostport->has_port && !hostport->port.empty()) {
    const auto port = parse_port(hostport->port);
    if (!port) return std::nullopt;
    origin.port = *port;
  }
  return origin;
}

// Uses the same scheme, authority and user-info steps as parse_origin, but masks odd host
// characters instead of refusing the URL, so the result suits display and not comparison.
std::string scheme_and_host(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return "-";
  auto scheme = parse_scheme(url.substr(0, colon));
  if (!scheme) return "-";
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return *scheme + ":";
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    host =
        host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    // Cuts at the first colon, which drops the port.
    host = host.substr(0, host.find(':'));
  }
  // Whatever a host cannot hold is masked, so the text cannot break the log line.
  std::string shown = lowered(host);
  for (char& c : shown) {
    // Brackets and colons are let through for IPv6 literals; "a b" becomes "a?b".
    if (!is_host_char(c) && c != '[' && c != ']' && c != ':') c = '?';
  }
  return fmt::format("{}://{}", *scheme, shown);
}

std::string Origin::to_string() const {
  // parse_origin lets a colon into a host only from a bracketed literal, so a colon means the
  // brackets must be put back.
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string out =
      ipv6 ? fmt::format("{}://[{}]", scheme, host) : fmt::format("{}://{}", scheme, host);
  if (port != default_port(scheme)) out += fmt::format(":{}", port);
  return out;
}

Origin app_origin() { return Origin{std::string(kAppScheme), std::string(kAppHost), 0}; }

}  // namespace diver::shell
