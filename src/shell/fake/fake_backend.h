// The in-memory backend: windows with position, size, visibility, focus, minimized and
// always-on-top; monitors with work areas and scale factors; a cursor; a controllable clock;
// navigations, scripts, menus and emitted events recorded. Tests drive it as the user and the
// windowing system would (close buttons, menu clicks, page calls) and read back what happened.
//
// The thread that constructs it is the main thread until `run_loop` takes another. Window events
// the fake raises itself (focus changes, moves, resizes) are queued like the real ones and reach
// the shell when the loop runs or the test pumps.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/backend.h"
#include "shell/oneshot.h"

namespace diver::shell {

class FakeBackend final : public Backend {
 public:
  struct FakeWindow {
    WindowOptions options;
    std::string url;                         // what the window shows (the committed address)
    std::optional<std::string> pending_url;  // a load asked for and not yet committed
    std::string bridge_script;
    std::vector<std::string> bridge_allow_list;
    PhysicalPosition position;
    PhysicalSize size;
    std::optional<PhysicalSize> min_size;
    std::string title;
    std::optional<Rgba> background;
    double zoom = 1.0;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool always_on_top = false;
    bool decorations = true;
    bool skip_taskbar = false;
    bool resizable = true;
    bool focusable = true;
    std::optional<IconImage> overlay_icon;  // the mark on the window's icon
    // What the window manager is offered: the default icon's sizes, marked while there is a
    // mark (the mark alone without a default icon).
    std::vector<IconImage> icons;
    std::optional<PhysicalPosition> held_press;  // the primary button held since a press here
  };
  struct Navigation {
    std::string label;
    std::string url;
  };
  struct Script {
    std::string label;
    std::string script;
  };
  struct OverlayRequest {
    std::string label;
    std::optional<IconImage> overlay;  // none: the mark was taken away
  };
  struct StartedDrag {
    std::string label;
    DragOutRequest request;
  };
  struct PoppedMenu {
    std::string label;
    Menu menu;
    std::optional<PhysicalPosition> position;
  };

  FakeBackend();
  ~FakeBackend() override;

  // --- test controls -----------------------------------------------------------------------
  FakeClock& fake_clock() { return clock_; }
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(PhysicalPosition position);
  // The primary button pressed at `position` on the window and held; none releases it.
  void set_held_press(std::string_view label, std::optional<PhysicalPosition> position);
  void set_prefers_dark(bool dark);
  // Makes every later call of the named operation ("show", "eval", "url", "navigate",
  // "set_position", "monitors", …) fail with `error`; none clears it.
  void set_failure(const std::string& operation, std::optional<std::string> error);

  std::optional<FakeWindow> window(std::string_view label) const;
  std::vector<Navigation> navigations() const;
  std::vector<Script> scripts() const;
  std::vector<EmittedEvent> events() const;
  std::vector<PoppedMenu> menus() const;
  // The icon given to every window by set_default_window_icon (empty until then).
  std::vector<IconImage> default_window_icon() const;
  // Every set_overlay_icon that reached a window, in order.
  std::vector<OverlayRequest> overlay_requests() const;
  // Every drag out of a web view that started, in order.
  std::vector<StartedDrag> started_drags() const;
  void clear_records();

  // The user presses the window's close button. True when the window closed.
  bool user_close(const std::string& label);
  // The user picks an item of a native menu.
  void click_menu_item(const std::string& item_id);
  // The windowing system reports an event (queued).
  void raise_window_event(WindowEvent event);
  // A drag from another application moves over the window's web view (main thread). False when
  // the window takes no native drops, so the page would see an ordinary browser drag instead.
  bool drag_from_outside(const std::string& label, const DragDropEvent& event);

  // While held, a load that `navigate` starts stays pending (the old page stays on screen and
  // `url` keeps naming it) until `commit_load`; by default loads commit at once.
  void hold_loads(bool hold);
  // The pending load of the window commits: it now shows that address. False when none waits.
  bool commit_load(const std::string& label);

  // The page in `label` is about to load `url`: true when the shell let it (the window then
  // shows `url`, as after a navigation).
  bool page_navigates(const std::string& label, const std::string& url);
  // The page in `label` has finished loading (the fake never finishes a load by itself).
  void page_finishes_load(const std::string& label);
  // The page asks for a new window; the backend never opens one itself.
  void page_opens_window(const std::string& label, const std::string& url);
  // A download of `url` starts from the page: true when the shell let it go on.
  bool page_downloads(const std::string& label, const std::string& url);
  PermissionAnswer page_requests_permission(const std::string& label, PermissionKind kind);
  // The web view fetches an address of the app origin.
  AssetResponse fetch(const std::string& uri);

  struct CallOptions {
    std::optional<std::string> key;         // default: the key in the window's bridge script
    std::optional<std::string> page_url;    // default: the window's URL
    std::optional<std::string> native_url;  // default: the window's URL
  };
  // A page calls a command; the receiver gets the reply. The key defaults to the one the shell
  // gave this window's bridge script.
  OneShotReceiver<std::expected<std::string, std::string>> invoke(const std::string& label,
                                                                  const std::string& command,
                                                                  const std::string& args_json,
                                                                  CallOptions options);
  OneShotReceiver<std::expected<std::string, std::string>> invoke(
      const std::string& label, const std::string& command, const std::string& args_json = "{}") {
    return invoke(label, command, args_json, CallOptions{});
  }

  // How many tasks and events wait in the loop's queue.
  std::size_t queued() const;
  // Runs queued tasks and events on the calling thread (the main thread) until none is left.
  std::size_t pump();
  // Pumps until `done()` holds; false when `timeout` passed first.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // --- Backend -----------------------------------------------------------------------------
  void set_sink(BackendSink* sink) override { sink_ = sink; }
  Clock& clock() override { return clock_; }
  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  int run_loop(std::function<void()> on_ready) override;
  void exit(int code) override;
  void drop_pending_tasks() override;

  Result<void> create_window(const WindowOptions& options, const WebviewSetup& webview) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> set_focus(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> maximize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<void> set_fullscreen(std::string_view label, bool on) override;
  Result<void> set_always_on_top(std::string_view label, bool on) override;
  Result<void> set_decorations(std::string_view label, bool on) override;
  Result<void> set_skip_taskbar(std::string_view label, bool on) override;
  Result<void> set_resizable(std::string_view label, bool on) override;
  Result<void> set_focusable(std::string_view label, bool on) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> set_background_color(std::string_view label, Rgba color) override;
  Result<void> set_position(std::string_view label, PhysicalPosition position) override;
  Result<void> set_size(std::string_view label, PhysicalSize inner_size) override;
  Result<void> set_min_size(std::string_view label, std::optional<PhysicalSize> size) override;
  Result<void> set_zoom(std::string_view label, double factor) override;
  void set_default_window_icon(std::vector<IconImage> sizes) override;
  Result<void> set_overlay_icon(std::string_view label,
                                const std::optional<IconImage>& overlay) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  Result<bool> is_maximized(std::string_view label) const override;
  Result<bool> is_fullscreen(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<bool> is_decorated(std::string_view label) const override;
  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Result<PhysicalPosition> inner_position(std::string_view label) const override;
  Result<PhysicalSize> inner_size(std::string_view label) const override;
  Result<PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
  Result<std::vector<Monitor>> monitors() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<PhysicalPosition> cursor_position() const override;
  Result<PhysicalPosition> held_press_position(std::string_view label) const override;
  Result<bool> system_prefers_dark() const override;
  Result<void> navigate(std::string_view label, std::string_view url) override;
  Result<std::string> url(std::string_view label) const override;
  Result<void> eval(std::string_view label, std::string_view script) override;
  Result<void> reload(std::string_view label) override;
  void deliver_event(const EmittedEvent& event) override;
  Result<void> start_drag(std::string_view label, const DragOutRequest& request) override;
  Result<void> popup_menu(std::string_view label, const Menu& menu,
                          std::optional<PhysicalPosition> position) override;

 private:
  Result<void> failure(std::string_view operation) const;
  FakeWindow* find(std::string_view label);
  const FakeWindow* find(std::string_view label) const;
  template <class F>
  Result<void> mutate(std::string_view operation, std::string_view label, F&& f);
  template <class T, class F>
  Result<T> query(std::string_view operation, std::string_view label, F&& f) const;
  void queue_event(WindowEvent event);
  const Monitor* monitor_at(PhysicalPosition point) const;

  FakeClock clock_;
  BackendSink* sink_ = nullptr;

  mutable std::mutex loop_mutex_;
  std::condition_variable loop_wake_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id main_thread_;
  bool exit_requested_ = false;
  bool ended_ = false;
  int exit_code_ = 0;

  // Window data is touched on the main thread only, but tests read records from it too.
  mutable std::mutex data_mutex_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<Monitor> monitors_;
  PhysicalPosition cursor_;
  bool prefers_dark_ = false;
  bool hold_loads_ = false;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<Navigation> navigations_;
  std::vector<Script> scripts_;
  std::vector<EmittedEvent> events_;
  std::vector<PoppedMenu> menus_;
  std::vector<OverlayRequest> overlay_requests_;
  std::vector<IconImage> default_window_icon_;
  std::vector<StartedDrag> started_drags_;
};

}  // namespace diver::shell
