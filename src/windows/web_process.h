// The web process the app's own pages share.
#pragma once

#include <string_view>

namespace diver::windows {

// The ball, its ring, the file manager and the update page show nothing but the app origin, so
// they share one web process. Window `main` and the viewers, which show portal pages, each keep
// a process of their own: a portal page must never run beside a page that holds the bridge of
// another window.
inline constexpr std::string_view kAppPagesWebProcess = "app-pages";

}  // namespace diver::windows
