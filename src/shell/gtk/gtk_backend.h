// The real backend of the shell: GTK 3 windows holding WebKitGTK 4.1 web views, on X11.
//
// One web context serves every view (ephemeral storage, the "app" scheme answered by the sink);
// each view has its own user-content manager, so a command message names its view, and the
// bridge script runs at document start in top frames only. Geometry is reported and taken in
// physical pixels: GTK works in logical pixels with an integer scale per window.
//
// `gtk_init` (or `gtk_init_check`) must have succeeded before a GtkBackend is built;
// `init_display` does that with the X11 backend forced. The thread that builds the backend is
// the main thread until `run_loop` takes another.
#pragma once

#include <memory>

#include "shell/backend.h"

extern "C" {
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
}

namespace diver::shell {

// Forces the X11 backend (absolute placement and key grabs need it) and opens the display.
// False when there is none.
bool init_display();

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;
  void release_windows() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  // For tests that drive pages and menus as a user would: the window's web view, and the menu
  // `popup_menu` showed last (a GtkMenu whose items carry their ids as "diver-menu-id").
  WebKitWebView* web_view(std::string_view label) const;
  GtkWidget* last_menu() const;

  void set_sink(BackendSink* sink) override;
  Clock& clock() override;
  bool post(std::function<void()> task) override;
  void drop_pending_tasks() override;
  void hide_windows() override;
  // Tasks posted from other threads that have not run yet.
  std::size_t queued() const;
  bool is_main_thread() const override;
  int run_loop(std::function<void()> on_ready) override;
  void exit(int code) override;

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
  std::string webview_version() const override;
  Result<void> navigate(std::string_view label, std::string_view url) override;
  Result<std::string> url(std::string_view label) const override;
  Result<void> eval(std::string_view label, std::string_view script) override;
  Result<void> reload(std::string_view label) override;
  void deliver_event(const EmittedEvent& event) override;
  Result<void> start_drag(std::string_view label, const DragOutRequest& request) override;
  Result<void> popup_menu(std::string_view label, const Menu& menu,
                          std::optional<PhysicalPosition> position) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace diver::shell
