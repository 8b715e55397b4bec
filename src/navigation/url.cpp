// The parser reads the authority through shell::parse_origin, so that an address's host and port
// are read here exactly as the permission tables and the portal checks read them.
#include "navigation/url.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace diver::navigation {
namespace {

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII ranges only, so the result does not depend on the locale.
constexpr bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Schemes whose addresses always carry an authority and whose paths browsers read with '\' as
// a separator.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"http", "https", "ws",
                                                             "wss",  "ftp",   "file"};

bool is_special(std::string_view scheme) {
  for (std::string_view special : kSpecialSchemes) {
    if (scheme == special) return true;
  }
  return false;
}

// The scheme of `text` when it starts with one ("scheme:"), else none.
std::optional<std::string> leading_scheme(std::string_view text) {
  const auto colon = text.find(':');
  // A colon in first place or a first character that is no letter means a relative reference, such
  // as "/a:b".
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!is_scheme_char(c)) return std::nullopt;
    scheme += to_lower(c);
  }
  return scheme;
}

// Which bytes a component percent-encodes, beyond the non-ASCII bytes every component encodes.
enum class Component { OpaquePath, Path, Query, SpecialQuery, Fragment };

// '%' is never encoded, so existing escapes survive and encoding a second time changes nothing.
// `resolve_url` relies on this when it parses the base's stored path and query again.
bool needs_encoding(unsigned char byte, Component component) {
  if (byte >= 0x80) return true;
  switch (component) {
    case Component::OpaquePath:
      return false;
    case Component::Path:
      return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`' ||
             byte == '{' || byte == '}';
    case Component::Query:
      return byte == ' ' || byte == '"' || byte == '<' || byte == '>';
    case Component::SpecialQuery:
      return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '\'';
    case Component::Fragment:
      return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
  }
  return true;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" turns into "%C3%A9".
std::string encoded(std::string_view text, Component component) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte, component)) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Folds only `text`; `lower` must already be lower-case or it never matches.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Browsers read percent-encoded dots as dots when they remove dot segments.
bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_lower(segment, "%2e");
}
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_lower(segment, ".%2e") || equals_lower(segment, "%2e.") ||
         equals_lower(segment, "%2e%2e");
}

// `path` starts with '/'.
std::string without_dot_segments(std::string_view path) {
  // The kept segments are views into `path`. For "/a/b/../c", "a" and "b" are kept, ".." removes
  // "b" and "c" follows, giving "/a/c".
  std::vector<std::string_view> kept;
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      // A ".." above the root is dropped: "/../x" becomes "/x".
      if (!kept.empty()) kept.pop_back();
      // The empty segment preserves the trailing slash when the path ends in a dot segment:
      // "/a/b/.." becomes "/a/", not "/a".
      if (last) kept.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? std::string("/") : out;
}

std::string authority_text(const Url& url) {
  std::string out;
  if (url.userinfo) out += *url.userinfo + "@";
  // A host containing ':' is an IPv6 address; without brackets its colons would run into the port
  // separator.
  out += url.host.find(':') != std::string::npos ? fmt::format("[{}]", url.host) : url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  return out;
}

// Views into the text that was split, which must outlive them. An absent query differs from an
// empty one: "/a" has none, "/a?" has an empty one, and `Url::text` writes its '?' back.
struct Parts {
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Parts split_parts(std::string_view text) {
  Parts parts;
  // The fragment is cut off first because a '?' after '#' belongs to it: "a#b?c" has path "a",
  // fragment "b?c" and no query.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

}  // namespace

std::string Url::text() const {
  std::string out = scheme + ":";
  if (has_authority) out += "//" + authority_text(*this);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<shell::Origin> Url::origin() const {
  if (!has_authority) return std::nullopt;
  // Fills in the scheme's default port, so an address that omits it compares equal to an origin
  // that states it.
  return shell::Origin{scheme, host, port.value_or(shell::default_port(scheme))};
}

// Checks the raw text, reads scheme and authority, then normalizes and encodes path, query and
// fragment. The first problem ends the parse with a short reason that does not repeat the address.
std::expected<Url, std::string> parse_url(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty address"));
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Browsers strip tabs and line breaks from addresses; refusing them keeps this reading from
    // differing from theirs.
    if (byte < 0x20 || byte == 0x7f)
      return std::unexpected(std::string("control character in the address"));
  }
  if (text.front() == ' ' || text.back() == ' ')
    return std::unexpected(std::string("space around the address"));

  auto scheme = leading_scheme(text);
  if (!scheme) return std::unexpected(std::string("no scheme"));
  Url url;
  url.scheme = std::move(*scheme);
  std::string_view rest = text.substr(url.scheme.size() + 1);
  const bool special = is_special(url.scheme);
  // Looks only before the query and fragment, where '\' would count as a separator and could move
  // the end of the host.
  if (special && rest.substr(0, rest.find_first_of("?#")).find('\\') != std::string_view::npos)
    return std::unexpected(std::string("backslash in the address"));

  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    for (char c : authority) {
      // No conversion of international names takes place here; such a host must arrive in its
      // ASCII form.
      if (static_cast<unsigned char>(c) >= 0x80)
        return std::unexpected(std::string("invalid host"));
    }
    if (authority.empty()) {
      if (url.scheme != "file") return std::unexpected(std::string("no host"));
    } else {
      auto origin = shell::parse_origin(fmt::format("{}://{}", url.scheme, authority));
      if (!origin) return std::unexpected(std::string("invalid host or port"));
      // The last '@' ends the user information, since a host cannot contain one.
      if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        url.userinfo = std::string(authority.substr(0, at));
      url.host = std::move(origin->host);
      if (origin->port != shell::default_port(url.scheme)) url.port = origin->port;
    }
  } else if (special) {
    return std::unexpected(std::string("no host"));
  }

  const Parts parts = split_parts(rest);
  std::string path(parts.path);
  if (url.has_authority && special && path.empty()) path = "/";
  // A path without a leading '/', as in "mailto:", is opaque: it has no dot segments to remove and
  // only its non-ASCII bytes are encoded.
  const bool hierarchical = path.starts_with('/');
  // Must run before the ambiguity check, because removal can itself produce such a path: "/.//x"
  // becomes "//x".
  if (hierarchical) path = without_dot_segments(path);
  // Without an authority, a path of "//…" would read back as one.
  if (!url.has_authority && path.starts_with("//"))
    return std::unexpected(std::string("ambiguous path"));
  url.path = encoded(path, hierarchical ? Component::Path : Component::OpaquePath);
  if (parts.query)
    url.query = encoded(*parts.query, special ? Component::SpecialQuery : Component::Query);
  if (parts.fragment) url.fragment = encoded(*parts.fragment, Component::Fragment);
  return url;
}

// Joins base and reference into one text and parses that, so the result passes the same checks and
// normalization as a directly given address.
std::expected<Url, std::string> resolve_url(const Url& base, std::string_view reference) {
  if (leading_scheme(reference)) return parse_url(reference);
  // Tested on the reference itself: once joined, a leading space would sit in the middle of the
  // text, where `parse_url` does not look for it.
  if (!reference.empty() && (reference.front() == ' ' || reference.back() == ' '))
    return std::unexpected(std::string("space around the address"));
  if (!base.has_authority)
    return std::unexpected(std::string("a relative reference needs a base with a host"));
  // A reference starting with "//" brings its own host and takes only the scheme from the base.
  if (reference.starts_with("//")) return parse_url(fmt::format("{}:{}", base.scheme, reference));

  const Parts parts = split_parts(reference);
  std::string path;
  std::optional<std::string_view> query = parts.query;
  if (parts.path.empty()) {
    path = base.path;
    if (!query && base.query) query = *base.query;
  } else if (parts.path.front() == '/') {
    path = std::string(parts.path);
  } else {
    const auto slash = base.path.rfind('/');
    // Replaces what follows the last slash of the base: "c" against "/a/b" gives "/a/c". Dot
    // segments are left for the final parse.
    path = slash == std::string::npos ? "/" : base.path.substr(0, slash + 1);
    path += parts.path;
  }
  std::string text = fmt::format("{}://{}{}", base.scheme, authority_text(base), path);
  if (query) text += fmt::format("?{}", *query);
  if (parts.fragment) text += fmt::format("#{}", *parts.fragment);
  return parse_url(text);
}

namespace {

bool kept_in_form(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '*';
}

}  // namespace

// Encodes one form value. A literal '+' becomes "%2B" because a bare '+' stands for a space: "a
// b&c" gives "a+b%26c". '%' is escaped as well, so already encoded text would be encoded twice.
std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept_in_form(byte)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

}  // namespace diver::navigation
