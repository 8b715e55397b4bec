/*
 * Opens, raises and guards the single update window, which is found by its label. Opening moves to
 * the main thread, then either reloads the existing window or creates a hidden one that the
 * page-loaded hook reveals. Closing it consults the shared Updates state: a running installation
 * blocks the close, otherwise the pending version is remembered as dismissed.
 */
#include "updates/window.h"

#include "logging/log.h"
#include "main_thread/main_thread.h"
#include "navigation/navigation.h"
#include "updates/log_target.h"
#include "updates/updates.h"
#include "windows/setup_steps.h"
#include "windows/web_process.h"

namespace diver::updates {

namespace {

constexpr double kWidth = 440;
constexpr double kHeight = 380;

void open_on_main_thread(const shell::App& app) {
  if (auto existing = app.get_window(kUpdateWindowLabel)) {
    (void)existing->reload();
    (void)focus_update_window(app);
    return;
  }
  shell::WindowOptions options;
  options.label = std::string(kUpdateWindowLabel);
  options.url = shell::WebviewUrl::app("update.html");
  options.title = "Update";
  options.width = kWidth;
  options.height = kHeight;
  options.resizable = false;
  options.maximizable = false;
  options.center = true;
  // Hidden until its page has loaded: no empty dialog first.
  options.visible = false;
  options.focused = true;
  options.web_process_group = std::string(windows::kAppPagesWebProcess);
  // Starts from the hooks for app pages and then replaces two of them; assigning in the other
  // order would lose the replacements.
  shell::WebviewHooks hooks = navigation::webview_hooks(navigation::WindowKind::AppPage);
  hooks.on_download = refuse_page_downloads;
  hooks.on_page_loaded = show_on_page_loaded;
  auto created = app.create_window(std::move(options), std::move(hooks));
  if (!created) {
    // If creation fails but the label is taken by now, that window is raised and no warning is
    // logged.
    if (app.get_window(kUpdateWindowLabel)) {
      (void)focus_update_window(app);
      return;
    }
    log::warn(kUpdatesTarget, "[desktop] update window failed: {}", created.error());
    return;
  }
  // The backend paints the window and its web view with one colour.
  (void)created->set_background_color(
      windows::main_background(app.backend().system_prefers_dark()));
  // Attached only to a newly created window; the reload path above relies on the handler from its
  // creation.
  created->on_window_event(on_update_window_event);
}

}  // namespace

void open_update_window(const shell::App& app) {
  // A caller already on the main thread runs the work directly instead of handing it over.
  if (app.on_main_thread()) {
    open_on_main_thread(app);
    return;
  }
  auto done =
      main_thread::run_on_main_thread_untimed(app, "open_update_window", open_on_main_thread);
  if (!done) log::warn(kUpdatesTarget, "[desktop] update window failed: {}", done.error());
}

std::optional<shell::Window> focus_update_window(const shell::App& app) {
  auto window = app.get_window(kUpdateWindowLabel);
  if (!window) return std::nullopt;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  return window;
}

void on_update_window_event(const shell::Window& window, const shell::WindowEvent& event,
                            shell::CloseRequestApi* close) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  auto updates = window.app().state<Updates>();
  // Held to the end, so installing and pending are read and the dismissal written as one step.
  std::lock_guard lock(updates->mutex);
  if (updates->installing) {
    // The installation runs to its outcome, download included; the window stays to report it.
    if (close) close->prevent_close();
    return;
  }
  // Without a pending release, an earlier dismissed version stays as it was.
  if (updates->pending) updates->dismissed_version = updates->pending->release.version;
}

void show_on_page_loaded(const shell::Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

bool refuse_page_downloads(const shell::Window&, const std::string&) { return false; }

}  // namespace diver::updates
