// Closing the quick-action ring and keeping the two ball windows alive. The ring lives in the
// always-present window `ball-menu`; a close tells the ring page through `ball://menu` and
// hides the window a little later, unless the ring was opened again meanwhile.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "shell/app.h"

namespace diver::ball {

inline constexpr std::string_view kBallMenuEvent = "ball://menu";
inline constexpr std::chrono::milliseconds kBallMenuHideDelay{700};

// Where the ring fans out from the orb.
enum class RingDirection { Left = 0, Right = 1, Up = 2, Down = 3 };

// "left", "right", "up", "down".
std::string_view ring_direction_text(RingDirection direction);

// What the ring page is told: open with a direction and the orb's place inside the ring window,
// or closing (no direction, zeros). Logical pixels.
struct BallMenuPayload {
  bool open = false;
  std::optional<RingDirection> direction;
  double orb_x = 0;
  double orb_y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const BallMenuPayload&) const = default;
};

// {"open", "direction", "orbX", "orbY", "width", "height"}.
nlohmann::ordered_json write_ball_menu_payload(const BallMenuPayload& payload);

// `ball://menu` to the ring page; nobody hears it while `ball-menu` does not exist.
void emit_ball_menu(const shell::App& app, const BallMenuPayload& payload);

// On the event-loop thread. Nothing when the ring is closed.
void close_ball_menu(const shell::App& app);

// Hides `ball-menu` when it is visible and the ring is still closed.
void hide_ball_menu_window(const shell::App& app);

// Window `ball` refuses to close.
void register_ball_window_handler(const shell::Window& ball);
// Window `ball-menu` refuses to close and closes the ring instead; losing the focus closes the
// ring.
void register_ball_menu_window_handler(const shell::Window& ball_menu, const shell::App& app);

}  // namespace diver::ball
