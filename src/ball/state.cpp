/*
 * Turns the floating ball's shared record into what the ball pages and the store receive. Readers
 * copy what they need under the ball's mutex, let go of it, and only then send, emit or save from
 * the copy. A broadcast takes one snapshot, writes it as JSON and emits it to both ball windows.
 * Saving goes the other way, from the live record into the stored document. The motion sender sits
 * behind a lock of its own and can be set once.
 */
#include "ball/state.h"

#include <limits>

#include "shortcut/active_shortcut.h"
#include "store/store.h"

namespace diver::ball {

// A second call leaves the first sender in place; the refused argument is destroyed on return.
bool MotionSlot::set(MotionSender sender) {
  std::lock_guard lock(mutex_);
  if (sender_) return false;
  sender_.emplace(std::move(sender));
  return true;
}

std::optional<MotionSender> MotionSlot::get() const {
  std::lock_guard lock(mutex_);
  return sender_;
}

std::shared_ptr<Ball> ball_state(const shell::App& app) { return app.state<Ball>(); }

// The slot hands out a copy, so its lock is already released while the send runs.
void send_motion(Ball& ball, const MotionCommand& command) {
  if (auto sender = ball.motion.get()) (void)sender->send(command);
}

std::uint32_t badge_count(store::BadgeMode mode, std::uint32_t unread,
                          std::uint32_t notifications) {
  switch (mode) {
    case store::BadgeMode::Messages:
      return unread;
    case store::BadgeMode::Notifications:
      return notifications;
    case store::BadgeMode::Both: {
      constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
      // Comparing with the room that is left avoids unsigned wrap-around: with unread at kMax - 5
      // and 10 notifications, 10 > 5 picks kMax, where a plain addition would wrap to 4.
      std::uint32_t sum = notifications > kMax - unread ? kMax : unread + notifications;
      return sum > kMaxBadgeCount ? kMaxBadgeCount : sum;
    }
    case store::BadgeMode::None:
      return 0;
  }
  // Reached only by a value outside the enumerators.
  return 0;
}

BallState ball_state_snapshot(const shell::App& app, Ball& ball) {
  // One lock spans all the reads, so flags and counts belong to the same moment. Both tuck states
  // set `tucked`; `tucked_inside` tells them apart.
  auto record = lock_ball(ball);
  BallState state{
      .visible = record->visible,
      .enabled = record->enabled,
      .unread = record->unread,
      .count = badge_count(record->badge, record->unread, record->notifications),
      .badge = record->badge,
      .actions = effective_ball_actions(record->actions, record->allowed),
      .hovered = record->hovered,
      .tucked = record->tuck.has_value(),
      .tucked_inside = record->tuck == TuckState::TuckedInside,
      .dragging = record->drag_origin.has_value(),
      .menu_open = record->menu_open,
      .edge = record->edge,
      .always_on_top = record->always_on_top,
      .peek = record->peek,
      .shortcut = std::nullopt,
  };
  // Still under the ball's lock: the order is Ball, then ActiveShortcut.
  state.shortcut = shortcut::read_active_shortcut(app);
  return state;
}

BallState ball_state_snapshot(const shell::App& app) {
  return ball_state_snapshot(app, *ball_state(app));
}

nlohmann::ordered_json write_badge_field(store::BadgeMode mode) {
  return std::string(store::badge_mode_text(mode));
}

// No edge, or a value outside the four, becomes JSON null.
nlohmann::ordered_json write_edge_field(std::optional<store::BallEdge> edge) {
  if (!edge) return nullptr;
  switch (*edge) {
    case store::BallEdge::Left:
    case store::BallEdge::Right:
    case store::BallEdge::Top:
    case store::BallEdge::Bottom:
      return std::string(store::ball_edge_text(*edge));
  }
  return nullptr;
}

nlohmann::ordered_json write_ball_state(const BallState& state) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["visible"] = state.visible;
  out["enabled"] = state.enabled;
  out["unread"] = state.unread;
  out["count"] = state.count;
  out["badge"] = write_badge_field(state.badge);
  out["actions"] = ball_action_texts(state.actions);
  out["hovered"] = state.hovered;
  out["tucked"] = state.tucked;
  out["tuckedInside"] = state.tucked_inside;
  out["dragging"] = state.dragging;
  out["menuOpen"] = state.menu_open;
  out["edge"] = write_edge_field(state.edge);
  out["alwaysOnTop"] = state.always_on_top;
  out["peek"] = state.peek;
  out["shortcut"] =
      state.shortcut ? nlohmann::ordered_json(*state.shortcut) : nlohmann::ordered_json(nullptr);
  return out;
}

void emit_ball_state(const shell::App& app, std::string_view label, const BallState& state) {
  app.emit_to(label, kBallStateEvent, write_ball_state(state));
}

void broadcast_ball_state(const shell::App& app) {
  auto ball = app.try_state<Ball>();
  if (!ball) return;
  // The snapshot's lock is gone once it returns, so neither emit runs under the ball's mutex.
  const BallState state = ball_state_snapshot(app, *ball);
  emit_ball_state(app, "ball", state);
  emit_ball_state(app, "ball-menu", state);
}

BallConfig read_ball_config(const shell::App& app) {
  if (auto ball = app.try_state<Ball>()) {
    auto record = lock_ball(*ball);
    return make_ball_config(record->actions, record->badge);
  }
  const store::Stored stored = store::read_store(*store::store_state(app));
  return make_ball_config(stored.ball.actions, stored.ball.badge);
}

void save_ball_settings(const shell::App& app) {
  store::Persisted copy;
  {
    // Declared before the guard, so the mutex is unlocked before this shared pointer lets go of
    // the ball that owns it.
    auto ball = ball_state(app);
    auto record = lock_ball(*ball);
    copy.frame = record->frame;
    copy.edge = record->edge;
    copy.enabled = record->enabled;
    copy.always_on_top = record->always_on_top;
    copy.peek = record->peek;
    copy.actions = record->actions;
    copy.badge = record->badge;
  }
  // The callback moves out of the local copy, so it may run only once and only before this
  // function returns.
  store::update_store(app, [&copy](store::Stored& document) { document.ball = std::move(copy); });
}

}  // namespace diver::ball
