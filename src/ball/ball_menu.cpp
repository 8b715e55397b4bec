#include "ball/ball_menu.h"

#include <nlohmann/json.hpp>

#include "ball/state.h"
#include "shell/thread.h"

namespace diver {

namespace {

void hide_ball_menu_later(const shell::App& app) {
  app.clock().sleep_for(kBallMenuHideDelay);
  hide_ball_menu_window(app);
}

nlohmann::ordered_json closing_payload() {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["open"] = false;
  payload["direction"] = nullptr;
  payload["orbX"] = 0;
  payload["orbY"] = 0;
  payload["width"] = 0;
  payload["height"] = 0;
  return payload;
}

}  // namespace

void close_ball_menu(const shell::App& app) {
  auto ball = app.try_state<Ball>();
  if (!ball) return;
  {
    auto record = lock_ball(*ball);
    if (!record->menu_open) return;
    const auto now = app.clock().now();
    record->menu_open = false;
    record->menu_closed_at = now;
    record->last_hover = now;
  }
  app.emit_to("ball-menu", kBallMenuEvent, closing_payload());
  broadcast_ball_state(app);
  auto thread = shell::spawn_named_thread({}, [app] { hide_ball_menu_later(app); });
  // A hide thread that cannot start leaves the window to the ring page's own notice.
  if (thread) thread->detach();
}

void hide_ball_menu_window(const shell::App& app) {
  auto ball = app.try_state<Ball>();
  if (!ball) return;
  if (lock_ball(*ball)->menu_open) return;
  auto window = app.get_window("ball-menu");
  if (!window) return;
  if (window->is_visible().value_or(false)) (void)window->hide();
}

void register_ball_window_handler(const shell::Window& ball) {
  ball.on_window_event(
      [](const shell::Window&, const shell::WindowEvent& event, shell::CloseRequestApi* close) {
        if (event.kind == shell::WindowEvent::Kind::CloseRequested && close) close->prevent_close();
      });
}

void register_ball_menu_window_handler(const shell::Window& ball_menu, const shell::App& app) {
  ball_menu.on_window_event(
      [app](const shell::Window&, const shell::WindowEvent& event, shell::CloseRequestApi* close) {
        if (event.kind == shell::WindowEvent::Kind::CloseRequested) {
          if (close) close->prevent_close();
          close_ball_menu(app);
        } else if (event.kind == shell::WindowEvent::Kind::Unfocused) {
          close_ball_menu(app);
        }
      });
}

}  // namespace diver
