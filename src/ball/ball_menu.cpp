#include "ball/ball_menu.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "ball/state.h"
#include "shell/thread.h"

namespace diver::ball {

namespace {

void hide_ball_menu_later(const shell::App& app) {
  app.clock().sleep_for(kBallMenuHideDelay);
  hide_ball_menu_window(app);
}

// Whole numbers as integers ("0", "460"), the rest as floats: the page reads both alike.
nlohmann::ordered_json number_field(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kExact)
    return static_cast<std::int64_t>(value);
  return value;
}

}  // namespace

std::string_view ring_direction_text(RingDirection direction) {
  switch (direction) {
    case RingDirection::Left:
      return "left";
    case RingDirection::Right:
      return "right";
    case RingDirection::Up:
      return "up";
    case RingDirection::Down:
      return "down";
  }
  return "left";
}

nlohmann::ordered_json write_ball_menu_payload(const BallMenuPayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["open"] = payload.open;
  if (payload.direction) {
    out["direction"] = std::string(ring_direction_text(*payload.direction));
  } else {
    out["direction"] = nullptr;
  }
  out["orbX"] = number_field(payload.orb_x);
  out["orbY"] = number_field(payload.orb_y);
  out["width"] = number_field(payload.width);
  out["height"] = number_field(payload.height);
  return out;
}

void emit_ball_menu(const shell::App& app, const BallMenuPayload& payload) {
  app.emit_to("ball-menu", kBallMenuEvent, write_ball_menu_payload(payload));
}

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
  emit_ball_menu(app, BallMenuPayload{});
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

}  // namespace diver::ball
