/*
 * Maps an address and the kind of window asking to a decision, without side effects. Navigation
 * inside a window and requests for a new window have separate rules, because a portal page loads
 * in place in the first case and gets a viewer in the second.
 */
#include "navigation/rules.h"

#include "navigation/portal.h"

namespace diver::navigation {
namespace {

bool is_web_scheme(const Url& url) { return url.scheme == "http" || url.scheme == "https"; }

NavigationDecision external_or_refuse(bool external) {
  return external ? NavigationDecision::OpenExternal : NavigationDecision::Refuse;
}

}  // namespace

NavigationDecision classify_navigation(const Url& url, WindowKind kind) {
  if (url.scheme == "about") return NavigationDecision::Allow;
  // Tested before the window kind, so a portal viewer cannot move to the program's own pages.
  if (is_app_origin_url(url))
    return kind == WindowKind::Viewer ? NavigationDecision::Refuse : NavigationDecision::Allow;
  switch (kind) {
    case WindowKind::AppPage:
      return NavigationDecision::Refuse;
    case WindowKind::FileManager:
      return external_or_refuse(is_web_scheme(url));
    case WindowKind::Main:
    case WindowKind::Viewer:
      if (is_portal_url(url) || is_portal_blob_url(url)) return NavigationDecision::Allow;
      return external_or_refuse(is_external_scheme(url));
  }
  return NavigationDecision::Refuse;
}

NavigationDecision classify_url(const Url& url, WindowKind kind) {
  switch (kind) {
    case WindowKind::FileManager:
      return external_or_refuse(is_web_scheme(url));
    case WindowKind::AppPage:
      return NavigationDecision::Refuse;
    case WindowKind::Main:
    case WindowKind::Viewer:
      // Portal "blob:" and "about:" addresses are refused here, although the same window may
      // navigate to them in place.
      if (is_portal_url(url)) return NavigationDecision::OpenViewer;
      return external_or_refuse(is_external_scheme(url));
  }
  return NavigationDecision::Refuse;
}

}  // namespace diver::navigation
