// The seam between the shell and the windowing system.
//
// The shell calls every window and web-view method on the main thread only; `post`, `exit` and
// `is_main_thread` may be called from any thread. The backend reports what happens (window
// events, command messages from pages, page loads, menu clicks) to the `BackendSink` it was
// given, also on the main thread. Two backends implement it: the GTK/WebKitGTK one and the
// in-memory fake used by tests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/clock.h"
#include "shell/drag.h"
#include "shell/types.h"

namespace diver::shell {

template <class T>
using Result = std::expected<T, std::string>;

// A command message as it arrived from a page. `native_url` is what the backend knows of the
// web view's page; `page_url` is the location the bridge script read in its own closure. The
// shell accepts the call only when both name the same origin.
struct InvokeMessage {
  std::string label;
  std::string native_url;
  std::string page_url;
  std::string key;
  std::string command;    // "plugin:<plugin>|<command>"
  std::string args_json;  // one JSON object
  // Answers the page: a JSON text, or an error text that rejects its promise. Called at most
  // once, from any thread; the backend carries the answer to its main thread itself.
  std::function<void(std::expected<std::string, std::string>)> reply;
};

// A window icon: RGBA, 4 bytes per pixel, rows top to bottom.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const IconImage&) const = default;
};

class BackendSink {
 public:
  virtual ~BackendSink() = default;
  virtual void on_window_event(const WindowEvent& event) = 0;
  // A CloseRequested event is answered: true lets the window close.
  virtual bool on_close_requested(const std::string& label) = 0;
  virtual void on_invoke(InvokeMessage message) = 0;
  // A new document replaced the page in the web view (listeners of the old page are gone).
  virtual void on_page_load_started(const std::string& label, const std::string& url) = 0;
  // The page in the web view has finished loading (not when a load starts or commits).
  virtual void on_page_load_finished(const std::string& label) = 0;
  virtual void on_menu_event(const std::string& item_id) = 0;
  // The top frame of the page is about to load `url`, or the response of such a load has
  // arrived and nothing of it is shown yet: true lets it go on. Subframes do not come here;
  // the page's own policy governs them.
  virtual bool on_navigation(const std::string& label, const std::string& url) = 0;
  // The page asked for a new window (window.open, a target=_blank link). The backend never
  // opens one itself; the shell decides what happens instead.
  virtual void on_new_window(const std::string& label, const std::string& url) = 0;
  // A download of `url` starts from the page: true lets it go on.
  virtual bool on_download(const std::string& label, const std::string& url) = 0;
  virtual PermissionAnswer on_permission_request(const std::string& label, PermissionKind kind) = 0;
  // A request for an address of the app origin; called on the main thread.
  virtual AssetResponse on_app_request(const std::string& uri) = 0;
  // A drag from outside the page moves over, leaves or drops onto a web view that takes native
  // drops (its window was built with `drag_drop_enabled`).
  virtual void on_drag_drop(const std::string& label, const DragDropEvent& event) = 0;
};

// What the shell gives a backend for each web view it builds.
struct WebviewSetup {
  std::string url;            // the resolved address to load
  std::string bridge_script;  // injected at document start, top frame only
  // URL patterns ("app://localhost/*", "https://portal.example/*") of the documents that get
  // the bridge script: the app's own pages and the remote origins the permission tables grant.
  std::vector<std::string> bridge_allow_list;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void set_sink(BackendSink* sink) = 0;
  virtual Clock& clock() = 0;

  // Event loop.
  // Queues `task` for the main thread; runs it at once when called on the main thread while the
  // loop runs. False when the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs the loop on the calling thread (which becomes the main thread) until exit(); `on_ready`
  // runs first, inside the loop. Returns the exit code.
  virtual int run_loop(std::function<void()> on_ready) = 0;
  virtual void exit(int code) = 0;
  // Drops queued main-thread work without running it (the app is shutting down and the work may
  // hold handles of it): each dropped task is released, so a command waiting for its answer
  // learns that it will not run. Later posts fail. Main thread only.
  virtual void drop_pending_tasks() {}
  // Takes every window off the screen at once (the program is ending and the rest of the end
  // may take a moment). Main thread only.
  virtual void hide_windows() {
    for (const auto& label : window_labels()) (void)hide(label);
  }
  // Destroys the windows and everything else that belongs to the main thread, once the loop has
  // ended; the backend object itself may then go away on whichever thread drops the last
  // application handle.
  virtual void release_windows() {}

  // Windows (main thread only).
  virtual Result<void> create_window(const WindowOptions& options, const WebviewSetup& webview) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Asks the window to close as its close button would (the sink sees CloseRequested).
  virtual Result<void> close(std::string_view label) = 0;
  virtual Result<void> destroy(std::string_view label) = 0;

  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> set_focus(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> maximize(std::string_view label) = 0;
  virtual Result<void> unmaximize(std::string_view label) = 0;
  virtual Result<void> set_fullscreen(std::string_view label, bool on) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
  virtual Result<void> set_decorations(std::string_view label, bool on) = 0;
  virtual Result<void> set_skip_taskbar(std::string_view label, bool on) = 0;
  virtual Result<void> set_resizable(std::string_view label, bool on) = 0;
  virtual Result<void> set_focusable(std::string_view label, bool on) = 0;
  virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  virtual Result<void> set_background_color(std::string_view label, Rgba color) = 0;
  virtual Result<void> set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Result<void> set_size(std::string_view label, PhysicalSize inner_size) = 0;
  virtual Result<void> set_min_size(std::string_view label, std::optional<PhysicalSize> size) = 0;
  virtual Result<void> set_zoom(std::string_view label, double factor) = 0;
  // The icon of every window that has none of its own, in each size it comes in (the window
  // manager picks one); empty leaves the windows without an icon.
  virtual void set_default_window_icon(std::vector<IconImage> sizes) { (void)sizes; }
  // Marks the window's icon with `overlay` (where the taskbar has no overlay slot, it is drawn
  // over the bottom-right quarter of the window's icon, its own or else the default one, or
  // stands alone when there is neither); none takes the mark away and gives the window its icon
  // back.
  virtual Result<void> set_overlay_icon(std::string_view label,
                                        const std::optional<IconImage>& overlay) {
    (void)label;
    (void)overlay;
    return std::unexpected(std::string("overlay icons are not supported by this backend"));
  }

  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<bool> is_minimized(std::string_view label) const = 0;
  virtual Result<bool> is_maximized(std::string_view label) const = 0;
  virtual Result<bool> is_fullscreen(std::string_view label) const = 0;
  virtual Result<bool> is_focused(std::string_view label) const = 0;
  virtual Result<bool> is_decorated(std::string_view label) const = 0;
  virtual Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual Result<PhysicalPosition> inner_position(std::string_view label) const = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) const = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) const = 0;

  // Screens and pointer.
  virtual Result<std::vector<Monitor>> monitors() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<PhysicalPosition> cursor_position() const = 0;
  // Where the primary button went down on the window's web view, physical screen pixels, for as
  // long as it is held; an error when it is not held down since a press there.
  virtual Result<PhysicalPosition> held_press_position(std::string_view label) const = 0;
  virtual Result<bool> system_prefers_dark() const = 0;
  // The web engine's version text ("2.50.6"); "unknown" when the backend cannot tell.
  virtual std::string webview_version() const { return "unknown"; }

  // Web views (main thread only).
  virtual Result<void> navigate(std::string_view label, std::string_view url) = 0;
  // What the window shows: the address of its committed document, never one still loading.
  virtual Result<std::string> url(std::string_view label) const = 0;
  virtual Result<void> eval(std::string_view label, std::string_view script) = 0;
  virtual Result<void> reload(std::string_view label) = 0;
  // Every emit passes here; the backend pushes the delivered ones into their page.
  virtual void deliver_event(const EmittedEvent& event) = 0;

  // Starts a drag of files out of the window's web view, offering their URIs; answers once
  // the drag has begun (main thread only).
  virtual Result<void> start_drag(std::string_view label, const DragOutRequest& request) {
    (void)label;
    (void)request;
    return std::unexpected(std::string("drags are not supported by this backend"));
  }

  // Native menus (main thread only): shown at `position` (physical screen pixels) or at the
  // pointer; a chosen item reaches the sink's on_menu_event.
  virtual Result<void> popup_menu(std::string_view label, const Menu& menu,
                                  std::optional<PhysicalPosition> position) = 0;
};

}  // namespace diver::shell
