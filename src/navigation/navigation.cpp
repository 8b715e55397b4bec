/*
 * Turns web-view callbacks into decisions and carries them out. The navigation hooks parse the
 * address, ask the rules for a decision and pass it to `decide_navigation`, which queues a viewer
 * window on the main thread or gives the address to the blocking pool; download and permission
 * hooks answer directly. All windows of an application share one `NavigationState`, so the
 * hand-over limit and the viewer numbers span windows. That state is created on first use, which
 * is why a particular opener has to be registered before then. Viewers get their hooks from the
 * same builder, so links inside them take the same path.
 */
#include "navigation/navigation.h"

#include <fmt/format.h>

#include <utility>

#include "context/app_config.h"
#include "logging/log.h"
#include "navigation/portal.h"

namespace diver::navigation {
namespace {

// Records `now` and answers true when fewer than kMaxExternalOpens hand-overs remain within the
// window before it. An entry exactly kExternalOpenWindow old still counts.
bool admit_external_open(NavigationState& state, std::chrono::steady_clock::time_point now) {
  // Pruning, counting and recording happen under one lock; otherwise two callers could both take
  // the last free place.
  std::lock_guard lock(state.opens_mutex);
  auto& recent = state.recent_external_opens;
  while (!recent.empty() && now - recent.front() > kExternalOpenWindow) recent.pop_front();
  // A refused attempt is not recorded, so repeated tries do not prolong the wait. With hand-overs
  // at 0, 1, 2, 3 and 4 s, one at 10 s is refused because the first is exactly 10 s old; at 10.5 s
  // that entry has been dropped and the attempt passes.
  if (recent.size() >= kMaxExternalOpens) return false;
  recent.push_back(now);
  return true;
}

// The host as the log names it: "-" for addresses without one ("mailto:", "tel:").
std::string host_text(const Url& url) {
  if (url.host.empty()) return "-";
  return url.host.find(':') != std::string::npos ? fmt::format("[{}]", url.host) : url.host;
}

void open_with(platform::Opener& opener, const Url& url) {
  auto opened = opener.open_with_system_handler(url.text());
  // The full address may carry personal data; scheme and host say enough.
  if (!opened)
    log::warn(kNavigationTarget, "[desktop] could not open a {} link to {}: {}", url.scheme,
              host_text(url), opened.error());
}

std::optional<Url> parsed(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  return *std::move(url);
}

}  // namespace

bool manage_navigation(const shell::App& app, std::shared_ptr<platform::Opener> opener) {
  return app.try_manage(std::make_shared<NavigationState>(std::move(opener)));
}

std::shared_ptr<NavigationState> navigation_state(const shell::App& app) {
  if (auto state = app.try_state<NavigationState>()) return state;
  // Two first users may race here; try_manage keeps whichever came first.
  app.try_manage(std::make_shared<NavigationState>(platform::make_system_opener()));
  // Read back instead of returning the object just built: when another caller registered first,
  // that one is the shared state and this one is discarded.
  return app.state<NavigationState>();
}

void decide_navigation(const shell::App& app, const Url& url, NavigationDecision decision) {
  switch (decision) {
    case NavigationDecision::Allow:
    case NavigationDecision::Refuse:
      return;
    case NavigationDecision::OpenViewer: {
      // The queued task holds the application weakly, so a task left in the queue at exit
      // keeps nothing alive.
      std::weak_ptr<shell::AppCore> weak = app.core();
      (void)app.post_to_main([weak, url] {
        if (auto core = weak.lock()) open_viewer_window(shell::App(std::move(core)), url);
      });
      return;
    }
    case NavigationDecision::OpenExternal: {
      // Tested before the limit, so an address with a scheme that may not leave the program uses
      // up no hand-over.
      if (!is_external_scheme(url)) return;
      auto state = navigation_state(app);
      // Counts the attempt, not its outcome: a hand-over that later fails in the pool still
      // occupies its place. The task holds the state by shared pointer, which keeps the opener
      // alive until the call returns.
      if (!admit_external_open(*state, app.clock().now())) return;
      (void)app.runtime().spawn_blocking([state, url] { open_with(*state->opener, url); });
      return;
    }
  }
}

bool on_window_navigation(const shell::App& app, WindowKind kind, const Url& url) {
  const NavigationDecision decision = classify_navigation(url, kind);
  decide_navigation(app, url, decision);
  // Only Allow lets the page load here; an address sent to a viewer or to the system's handler
  // must not load in this window as well.
  return decision == NavigationDecision::Allow;
}

void on_new_window_request(const shell::App& app, WindowKind kind, const Url& url) {
  decide_navigation(app, url, classify_url(url, kind));
}

void open_viewer_window(const shell::App& app, const Url& url) {
  // Checked again because the function can be called directly, without a prior decision. It
  // precedes the counter, so a refused address consumes no viewer number.
  if (!is_portal_url(url)) return;
  // `fetch_add` returns the value before the increment, so the first viewer is "viewer-1". A
  // number is spent even if creating the window then fails.
  const std::uint32_t number = navigation_state(app)->next_viewer.fetch_add(1);
  shell::WindowOptions options;
  options.label = fmt::format("{}{}", kViewerLabelPrefix, number);
  options.url = shell::WebviewUrl::external(url.text());
  options.title = context::build_app_config().product_name;
  options.width = kViewerWidth;
  options.height = kViewerHeight;
  options.min_width = kViewerMinWidth;
  options.min_height = kViewerMinHeight;
  // Files dropped on a viewer reach the portal page instead of the shell.
  options.drag_drop_enabled = false;
  auto created = app.create_window(std::move(options), webview_hooks(WindowKind::Viewer));
  if (!created)
    log::warn(log::kWindowsTarget, "[desktop] viewer window failed: {}", created.error());
}

void open_external_url(const shell::App& app, const Url& url) {
  open_with(*navigation_state(app)->opener, url);
}

bool allow_portal_download(const Url& url) {
  return is_portal_url(url) || is_portal_blob_url(url) || url.scheme == "data";
}

shell::PermissionAnswer answer_permission_request(const shell::Window& webview,
                                                  shell::PermissionKind kind) {
  const auto current = webview.url();
  if (!current || !is_portal_url(*current)) return shell::PermissionAnswer::Deny;
  switch (kind) {
    case shell::PermissionKind::Microphone:
    case shell::PermissionKind::Camera:
      return shell::PermissionAnswer::Grant;
    case shell::PermissionKind::Geolocation:
    case shell::PermissionKind::Notifications:
    case shell::PermissionKind::Clipboard:
    case shell::PermissionKind::Other:
      return shell::PermissionAnswer::Default;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about a newly added kind.
  return shell::PermissionAnswer::Default;
}

shell::Result<void> navigate_webview(const shell::Window& webview, const Url& url) {
  return webview.navigate(url.text());
}

shell::WebviewHooks webview_hooks(WindowKind kind) {
  shell::WebviewHooks hooks;
  // `kind` is captured by value because the hook runs long after this function has returned.
  hooks.on_navigation = [kind](const shell::Window& window, const std::string& text) {
    const auto url = parsed(text);
    // An address that does not parse stops here with false, before any decision is carried out.
    return url && on_window_navigation(window.app(), kind, *url);
  };
  hooks.on_new_window = [kind](const shell::Window& window, const std::string& text) {
    if (const auto url = parsed(text)) on_new_window_request(window.app(), kind, *url);
  };
  if (kind == WindowKind::Main || kind == WindowKind::Viewer) {
    hooks.on_download = [](const shell::Window&, const std::string& text) {
      const auto url = parsed(text);
      return url && allow_portal_download(*url);
    };
  }
  if (kind == WindowKind::Main) {
    hooks.on_permission_request = [](const shell::Window& window, shell::PermissionKind asked) {
      return answer_permission_request(window, asked);
    };
  }
  return hooks;
}

}  // namespace diver::navigation
