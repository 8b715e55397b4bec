// What a window may show: the pure rules that decide, for a navigation inside a window or a
// request for a new window, whether the address loads in place, opens in a viewer window of its
// own, goes to the system's default handler or is refused.
#pragma once

#include <cstdint>

#include "navigation/url.h"

namespace diver::navigation {

enum class WindowKind : std::uint8_t {
  Main = 0,         // "main", the portal window
  AppPage = 1,      // "ball", "ball-menu", "update": local pages only
  Viewer = 2,       // "viewer-<n>", portal pages opened as new windows
  FileManager = 3,  // "files"
};

enum class NavigationDecision : std::uint8_t {
  Allow = 0,         // the navigation goes ahead in the window
  OpenViewer = 1,    // the address opens in a new viewer window
  OpenExternal = 2,  // the address goes to the system's default handler
  Refuse = 3,        // nothing happens
};

// A navigation inside a window of `kind`; never OpenViewer.
NavigationDecision classify_navigation(const Url& url, WindowKind kind);

// A new-window request from a window of `kind`; never Allow.
NavigationDecision classify_url(const Url& url, WindowKind kind);

}  // namespace diver::navigation
