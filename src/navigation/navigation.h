// The navigation handlers every web-view window carries, and what they set in motion: viewer
// windows for portal pages that ask for a new window, hand-overs to the system's default handler
// (at most 5 in any 10 seconds, from all windows together), the download filter of the portal
// windows and the permission answers of the main window.
//
// Window builders attach the handlers with `webview_hooks(kind)`:
//   app.create_window(options, webview_hooks(WindowKind::AppPage));
// The handlers run on the event-loop thread, as the web view calls them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "logging/targets.h"
#include "navigation/rules.h"
#include "navigation/url.h"
#include "platform/opener.h"
#include "shell/app.h"

namespace diver::navigation {

using log::kNavigationTarget;

// At most this many hand-overs to the system's handler within kExternalOpenWindow.
inline constexpr std::size_t kMaxExternalOpens = 5;
inline constexpr std::chrono::seconds kExternalOpenWindow{10};

// Viewer windows: "viewer-<n>", numbered from 1 in each run.
inline constexpr std::string_view kViewerLabelPrefix = "viewer-";
inline constexpr double kViewerWidth = 1100;
inline constexpr double kViewerHeight = 800;
inline constexpr double kViewerMinWidth = 480;
inline constexpr double kViewerMinHeight = 360;

// What the handlers of one application share: the opener for external addresses, the times of
// the recent hand-overs and the viewer counter.
struct NavigationState {
  static constexpr std::string_view kTypeName = "diver::NavigationState";

  explicit NavigationState(std::shared_ptr<platform::Opener> system_opener)
      : opener(std::move(system_opener)) {}

  const std::shared_ptr<platform::Opener> opener;
  std::mutex opens_mutex;
  std::deque<std::chrono::steady_clock::time_point> recent_external_opens;  // oldest first
  std::atomic<std::uint32_t> next_viewer{1};
};

// Makes `opener` the one the application's external addresses go to. Call it before the first
// window is built; false when the application already has one. Without a call, the first use
// takes the system's default handler.
bool manage_navigation(const shell::App& app, std::shared_ptr<platform::Opener> opener);
std::shared_ptr<NavigationState> navigation_state(const shell::App& app);

// Carries out OpenViewer (a viewer window, built on the event loop) and OpenExternal (the
// system's handler, on the blocking pool, within the limit); Allow and Refuse do nothing.
void decide_navigation(const shell::App& app, const Url& url, NavigationDecision decision);

// The navigation handler of a window of `kind`: true lets the page load `url`.
bool on_window_navigation(const shell::App& app, WindowKind kind, const Url& url);
// The new-window handler: the web view never opens a window by itself, whatever happens here.
void on_new_window_request(const shell::App& app, WindowKind kind, const Url& url);

// Opens `url` in a new viewer window "viewer-<n>", when it is still a portal address. Runs on the
// event-loop thread.
void open_viewer_window(const shell::App& app, const Url& url);
// Hands `url` to the system's default handler; a failure is logged, the page is not told. Runs
// on the blocking pool.
void open_external_url(const shell::App& app, const Url& url);

// The download filter of the main and viewer windows: downloads from the portal, its blob
// addresses and "data:" addresses go ahead; every other one is cancelled.
bool allow_portal_download(const Url& url);

// The permission answers of the main window: microphone and camera are granted to portal pages,
// every other kind is left to the web view; a page that is no portal page, or whose address
// cannot be read, is denied.
shell::PermissionAnswer answer_permission_request(const shell::Window& webview,
                                                  shell::PermissionKind kind);

// Asks the event loop to load `url` in the window's web view; the shell's error when it cannot.
[[nodiscard]] shell::Result<void> navigate_webview(const shell::Window& webview, const Url& url);

// The handlers of a window of `kind`: navigation and new-window handlers for every kind, the
// download filter for Main and Viewer, the permission answers for Main. Addresses that do not
// parse are refused.
shell::WebviewHooks webview_hooks(WindowKind kind);

}  // namespace diver::navigation
