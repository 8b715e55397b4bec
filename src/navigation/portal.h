// Which addresses belong to the portal, which to the program's own pages and which may go to the
// system's default handler; and the builder of portal page addresses from paths.
//
// The portal origin itself is compiled in (context::portal_origin()); everything here compares
// origins by value (scheme, host, port with the scheme's default), never text by prefix.
#pragma once

#include <optional>
#include <string_view>

#include "navigation/url.h"

namespace diver::navigation {

// The portal origin as an address, parsed on first use and shared for the life of the process.
const Url& portal_origin_url();

// An http or https address whose origin is the portal's. An http address on the portal's host is
// not one when the portal is https, nor is one on another port.
bool is_portal_url(const Url& url);
// The same for address text; text that does not parse is no portal address.
bool is_portal_url(std::string_view url);

// A "blob:" address whose inner address is a portal address.
bool is_portal_blob_url(const Url& url);

// Schemes the system's default handler may receive: "http", "https", "tel", "mailto".
bool is_external_scheme(const Url& url);

// An address of the program's own pages ("app://localhost/…", any port and path).
bool is_app_origin_url(const Url& url);

// The portal address of `path` ("/profile#desktop-app" keeps its query and fragment), or none
// when the path is empty, does not start with exactly one '/', is longer than 2048 bytes, holds
// a control character (U+0000–U+001F, U+007F–U+009F), a backslash or text that is no UTF-8, or
// does not stay on the portal. Callers report their own error for none.
std::optional<Url> portal_page_url(std::string_view path);

}  // namespace diver::navigation
