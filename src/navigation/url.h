// A small, strict URL parser for the addresses web views ask to load: absolute URLs split into
// scheme, authority, path, query and fragment, and relative references resolved against a base.
//
// It reads what a browser engine hands out (already normalised) and what the program builds
// itself. Text that two parsers could read differently (control characters, a backslash before
// the query of an http-like address, spaces around the address, a host that is no plain name or
// IPv6 literal) is refused rather than guessed at, so doubt about an address ends in refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/origin.h"

namespace diver::navigation {

struct Url {
  std::string scheme;  // lower case, without ':'
  // Whether "//" and an authority follow the scheme. Without one the path is opaque: for
  // "blob:https://host/id" it is the whole inner address, for "mailto:a@b" the mail address.
  bool has_authority = false;
  std::optional<std::string> userinfo;  // without '@'
  std::string host;                     // lower case; IPv6 without brackets; may be empty
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default port
  std::string path;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool operator==(const Url&) const = default;

  // The address as text; parsing it again gives the same Url.
  std::string text() const;
  // Scheme, host and port with the scheme's default port filled in. None without an authority.
  std::optional<shell::Origin> origin() const;
};

// Parses an absolute URL. Characters a browser would percent-encode (non-ASCII bytes, spaces
// inside the path, quotes and angle brackets) are percent-encoded; '.' and ".." segments of
// hierarchical paths are removed. The error names what was wrong.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view text);

// Resolves `reference` (absolute, network-path, absolute-path, relative-path, query or fragment
// reference) against `base`, as browsers resolve links. A base without an authority takes only
// absolute references.
[[nodiscard]] std::expected<Url, std::string> resolve_url(const Url& base,
                                                          std::string_view reference);

// application/x-www-form-urlencoded: letters, digits, '-', '.', '_' and '*' kept, a blank as
// '+', every other byte as an upper-case percent escape.
std::string form_urlencode(std::string_view text);

}  // namespace diver::navigation
