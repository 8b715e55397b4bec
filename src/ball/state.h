// `Ball`, the one shared state of the floating ball, and `BallState`, the snapshot of it that
// the ball pages receive as `ball://state` and as the answer of `ball_ready`.
//
// Lock rules: the ball's mutex is held only for short reads and writes, never across a window
// operation, an event, a channel send, a save or a sleep. When `ActiveShortcut` is read under it
// the order is `Ball` before `ActiveShortcut`; `Ball` and `WindowModeState` are never held
// together. The motion sender lives outside the mutex in a set-once slot.
//
// This header also brings in the ball operations its commands and threads share: the monitor
// helpers, untucking, the visibility update and closing the quick-action ring. The desktop
// shell below the ball does not include it; it reaches the ball through windows/ball_link.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ball/actions.h"
#include "ball/badge_counts.h"
#include "ball/ball_menu.h"
#include "ball/motion_channel.h"
#include "ball/tuck.h"
#include "ball/visibility.h"
#include "shell/app.h"
#include "store/ball_types.h"
#include "windows/geometry.h"
#include "windows/monitors.h"

namespace diver::ball {

struct BallRecord {
  // The seven persisted settings, in file order of their copy back into the store.
  std::optional<windows::Rect> frame;               // home rectangle, physical pixels
  std::optional<std::vector<std::string>> actions;  // configured ids, not validated
  bool enabled = true;
  bool always_on_top = true;
  bool peek = true;
  store::BadgeMode badge = store::BadgeMode::Messages;
  std::optional<store::BallEdge> edge;
  // Never persisted.
  std::optional<windows::Rect> drag_origin;  // present exactly while a drag runs
  // Where the primary button went down for the drag, physical pixels, when the shell knew it.
  std::optional<shell::PhysicalPosition> drag_press;
  std::optional<shell::PhysicalPosition> drag_placed;  // where the drag's last move put the window
  std::optional<TuckState> tuck;
  std::optional<std::vector<BallAction>> allowed;  // none: no filter
  std::chrono::steady_clock::time_point last_hover;
  std::optional<std::chrono::steady_clock::time_point> menu_closed_at;
  std::uint32_t unread = 0;
  std::uint32_t notifications = 0;
  bool visible = false;
  bool hovered = false;
  bool menu_open = false;
  bool reduced_motion = false;
};

// The sender to the motion thread, stored once at setup and never changed afterwards.
class MotionSlot {
 public:
  // False (and `sender` dropped) when a sender is stored already.
  bool set(MotionSender sender);
  // A copy of the stored sender; none before setup stored one.
  std::optional<MotionSender> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<MotionSender> sender_;
};

struct Ball {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::ball::Ball";
  explicit Ball(BallRecord initial) : record(std::move(initial)) {}
  std::mutex mutex;
  BallRecord record;  // under `mutex`; reach it through `lock_ball`
  MotionSlot motion;
};

// The ball record under its lock, released when the guard goes.
class BallGuard {
 public:
  explicit BallGuard(Ball& ball) : lock_(ball.mutex), record_(&ball.record) {}
  BallRecord* operator->() const { return record_; }
  BallRecord& operator*() const { return *record_; }

 private:
  std::unique_lock<std::mutex> lock_;
  BallRecord* record_;
};

// Locking never fails; std::mutex has no poisoned state to refuse.
inline BallGuard lock_ball(Ball& ball) { return BallGuard(ball); }

// The registered `Ball`; fatal when it is not registered. Only for code that runs after setup.
std::shared_ptr<Ball> ball_state(const shell::App& app);

// Sends `command` to the motion thread when the slot holds a sender; a failed send is ignored.
void send_motion(Ball& ball, const MotionCommand& command);

// The snapshot of `ball://state`, keys in this order.
struct BallState {
  bool visible = false;
  bool enabled = false;
  std::uint32_t unread = 0;
  std::uint32_t count = 0;
  store::BadgeMode badge = store::BadgeMode::Messages;
  std::vector<BallAction> actions;
  bool hovered = false;
  bool tucked = false;
  bool tucked_inside = false;
  bool dragging = false;
  bool menu_open = false;
  std::optional<store::BallEdge> edge;
  bool always_on_top = false;
  bool peek = false;
  std::optional<std::string> shortcut;
  bool operator==(const BallState&) const = default;
};

// The badge number for `mode`: only the "both" sum is capped.
std::uint32_t badge_count(store::BadgeMode mode, std::uint32_t unread, std::uint32_t notifications);

// Takes the ball's lock (and, under it, the shortcut's).
BallState ball_state_snapshot(const shell::App& app, Ball& ball);
BallState ball_state_snapshot(const shell::App& app);

nlohmann::ordered_json write_ball_state(const BallState& state);
// The "badge" and "edge" members' JSON values.
nlohmann::ordered_json write_badge_field(store::BadgeMode mode);
nlohmann::ordered_json write_edge_field(std::optional<store::BallEdge> edge);

inline constexpr std::string_view kBallStateEvent = "ball://state";

// `ball://state` to the web views labelled `label`; nothing when there are none.
void emit_ball_state(const shell::App& app, std::string_view label, const BallState& state);
// One snapshot to "ball", then to "ball-menu". Does nothing while `Ball` is not registered.
void broadcast_ball_state(const shell::App& app);

// The quick-action configuration: from `Ball` once registered, else from the stored settings.
BallConfig read_ball_config(const shell::App& app);

// Copies the persisted part of `Ball` into the stored document and saves it.
void save_ball_settings(const shell::App& app);

}  // namespace diver::ball
