/*
 * Turns native events into window actions, with one entry point each for main-window events, menu
 * item ids and the ball's shortcut. Resizes are stamped into the shared WindowModeState, where the
 * window-mode thread watches for the size to settle. Zoom and reload act on the focused window and
 * fall back to the main one, while the shortcut acts on the main window alone.
 */
#include "menu/menu_events.h"

#include <string_view>

#include "logging/log.h"
#include "menu/zoom_steps.h"
#include "mode/mode.h"
#include "updates/checks.h"
#include "windows/ball_link.h"
#include "windows/windows.h"

namespace diver::menu {

namespace {

void reload_target(const shell::App& app) {
  if (auto target = focused_or_main_window(app)) (void)target->reload();
}

}  // namespace

void on_main_window_event(const shell::Window& window, const shell::WindowEvent& event,
                          shell::CloseRequestApi* close) {
  if (window.label() != windows::kMainWindowLabel) return;
  shell::App app = window.app();
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Resized:
      // Without a managed mode state the stamp is skipped, but the change is still reported. The
      // lock ends with this block, before that report.
      if (auto state = app.try_state<mode::WindowModeState>()) {
        auto now = app.clock().now();
        std::lock_guard lock(state->mutex);
        state->last_resize = now;
      }
      windows::report_main_window_change(app);
      break;
    case Kind::CloseRequested: {
      bool ball_on = windows::is_ball_enabled(app);
      // An absent mode state gives nullopt, which is not App, so closing then quits, as it does in
      // Auth mode or with the ball off.
      if (ball_on && mode::current_window_mode(app) == mode::WindowMode::App) {
        // With the ball in use the window only goes out of sight; the ball brings it back.
        if (close) close->prevent_close();
        (void)window.hide();
        windows::report_main_window_change(app);
      } else {
        app.exit(0);
      }
      break;
    }
    case Kind::Focused:
    case Kind::Unfocused:
      windows::report_main_window_change(app);
      break;
    default:
      break;
  }
}

void on_menu_event(const shell::App& app, const std::string& item_id) {
  const std::string_view id = item_id;
  if (id == "reload") {
    reload_target(app);
  } else if (id == "zoom-in") {
    change_zoom(app, ZoomDirection::Up);
  } else if (id == "zoom-out") {
    change_zoom(app, ZoomDirection::Down);
  } else if (id == "zoom-reset") {
    change_zoom(app, ZoomDirection::Reset);
  } else if (id == "show-main") {
    (void)windows::show_main_window(app);
  } else if (id == "minimize-to-ball") {
    windows::hide_main_window(app);
  } else if (id == "ball-quit") {
    app.exit(0);
  } else if (id == "check-updates") {
    updates::on_check_updates_menu(app);
  } else {
    // Ids not matched above are left to the ball link.
    windows::forward_ball_menu_item(app, id);
  }
}

void on_ball_shortcut(const shell::App& app, ShortcutState state) {
  // Only the press acts; handling the release too would toggle the window straight back.
  if (state == ShortcutState::Released) return;
  auto main = windows::main_window(app);
  if (!main) return;
  auto minimized = main->is_minimized();
  auto visible = main->is_visible();
  // Either definite sign is enough, and a failed query counts as not hidden.
  bool hidden = (minimized && *minimized) || (visible && !*visible);
  if (hidden) {
    (void)windows::show_main_window(app);
    return;
  }
  auto focused = main->is_focused();
  // Hiding needs a definite yes. A window that is visible behind others, or whose focus cannot be
  // read, is brought forward.
  if (focused && *focused) {
    windows::hide_main_window(app);
  } else {
    (void)windows::show_main_window(app);
  }
}

std::optional<shell::Window> focused_or_main_window(const shell::App& app) {
  for (const auto& label : app.window_labels()) {
    auto window = app.get_window(label);
    // A label can stop resolving between the listing and this lookup.
    if (!window) continue;
    if (auto focused = window->is_focused(); focused && *focused) return window;
  }
  return windows::main_window(app);
}

}  // namespace diver::menu
