#include "navigation/portal.h"

#include <fmt/format.h>

#include <cstdint>

#include "context/app_config.h"
#include "shell/origin.h"
#include "shell/panic.h"
#include "text/utf8.h"

namespace diver::navigation {
namespace {

constexpr std::size_t kMaxPortalPathBytes = 2048;

// Hands each code point of `text` to `visit`. False when `visit` answers false or the text is no
// well-formed UTF-8 (overlong forms and surrogates count as malformed).
template <class Visit>
bool each_code_point(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto cp = text::next_code_point(text, i);
    if (!cp || !visit(static_cast<std::uint32_t>(*cp))) return false;
  }
  return true;
}

bool is_refused_in_path(std::uint32_t cp) {
  return cp <= 31 || cp == '\\' || (cp >= 127 && cp <= 159);
}

}  // namespace

const Url& portal_origin_url() {
  // The build refuses an origin that is no absolute https URL, so this cannot fail in a valid
  // build; if it does, the build is broken and nothing portal-related can be trusted.
  static const Url origin = [] {
    auto parsed = parse_url(context::portal_origin_text());
    if (!parsed)
      shell::panic(
          fmt::format("the build had validated the portal origin {}, yet it does not "
                      "parse: {}",
                      context::portal_origin_text(), parsed.error()));
    return *std::move(parsed);
  }();
  return origin;
}

bool is_portal_url(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https") return false;
  const auto origin = url.origin();
  return origin && *origin == context::portal_origin();
}

bool is_portal_url(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && is_portal_url(*parsed);
}

bool is_portal_blob_url(const Url& url) {
  if (url.scheme != "blob") return false;
  const auto inner = parse_url(url.path);
  return inner && is_portal_url(*inner);
}

bool is_external_scheme(const Url& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == "tel" ||
         url.scheme == "mailto";
}

bool is_app_origin_url(const Url& url) {
  // This shell serves its pages under its own scheme only. It has no local http host name: an
  // http(s) address on "localhost" or a "*.localhost" name would be some other local server, so
  // none counts as the program's own.
  return url.scheme == shell::kAppScheme && url.has_authority && url.host == shell::kAppHost;
}

std::optional<Url> portal_page_url(std::string_view path) {
  if (path.empty() || !path.starts_with('/')) return std::nullopt;
  if (path.starts_with("//")) return std::nullopt;
  if (path.size() > kMaxPortalPathBytes) return std::nullopt;
  if (!each_code_point(path, [](std::uint32_t cp) { return !is_refused_in_path(cp); }))
    return std::nullopt;
  auto resolved = resolve_url(portal_origin_url(), path);
  if (!resolved || !is_portal_url(*resolved)) return std::nullopt;
  return *std::move(resolved);
}

}  // namespace diver::navigation
