/*
 * Runs the thread that moves the ball window. It takes commands from the channel, feeds them with
 * clock times to a `BallSpring`, and turns each returned effect into a posted window move and,
 * when a glide or jump reaches its target, a state broadcast. While the spring is idle the thread
 * blocks on the channel; while it animates, it sleeps one frame and then polls. The spring is
 * local to the thread and needs no lock. The thread ends once the senders are gone and the queue
 * is drained.
 */
#include "ball/motion.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "ball/state.h"
#include "logging/log.h"
#include "shell/thread.h"
#include "windows/monitors.h"

namespace diver::ball {

namespace {

constexpr std::string_view kMotionTarget = log::kBallMotionTarget;

// Zero when `to` is not later than `from`, so a frame never steps the spring backwards.
double seconds_between(BallSpring::Instant from, BallSpring::Instant to) {
  if (to <= from) return 0;
  return std::chrono::duration<double>(to - from).count();
}

// Posted, not waited for: the next frame need not wait for the window manager.
void place_window(const shell::App& app, const shell::Window& window, Point at) {
  shell::PhysicalPosition position{windows::to_window_coordinate(at.x),
                                   windows::to_window_coordinate(at.y)};
  (void)app.post_to_main([window, position] { (void)window.set_position(position); });
}

void carry_out(const shell::App& app, const shell::Window& window, const MotionEffect& effect) {
  if (effect.place) place_window(app, window, *effect.place);
  if (effect.broadcast) broadcast_ball_state(app);
}

void motion_thread_body(const shell::Window& window, const shell::App& app,
                        MotionReceiver receiver) {
  BallSpring spring;
  while (true) {
    MotionCommand command;
    if (!spring.animating()) {
      auto next = receiver.recv();
      if (!next) return;
      command = std::move(*next);
    } else {
      // Frames are spaced by the wait for the next command; a command that came meanwhile is
      // taken instead of the frame (an animated move does its own frame).
      app.clock().sleep_for(kMotionFramePeriod);
      auto polled = receiver.try_recv(command);
      // The last sender went away in mid-glide: the ball stays where the latest posted frame puts
      // it.
      if (polled == MotionReceiver::Poll::Closed) return;
      if (polled == MotionReceiver::Poll::Empty) {
        carry_out(app, window, spring.frame(app.clock().now()));
        continue;
      }
    }
    if (std::holds_alternative<Stop>(command)) {
      // Nothing is placed or broadcast here; the window stays at the last posted frame.
      spring.stop();
      continue;
    }
    const auto& move = std::get<MoveTo>(command);
    const Point target{move.x, move.y};
    if (move.speed == MotionSpeed::Immediate) {
      carry_out(app, window, spring.jump(target));
      continue;
    }
    // A running spring knows its own position, and the window may lag behind the posted moves, so
    // the window is asked only when idle. If that query fails, `current` stays empty and the move
    // is dropped.
    std::optional<Point> current;
    if (!spring.animating()) {
      if (auto rect = ball_window_rect(window)) current = Point{rect->x, rect->y};
    }
    carry_out(app, window, spring.move(target, current, app.clock().now()));
  }
}

}  // namespace

// Lands exactly on the target, so the last fraction of a pixel is not left over, and asks for the
// broadcast that intermediate frames leave out.
MotionEffect BallSpring::finish() {
  animating_ = false;
  position_ = target_;
  velocity_ = {};
  return {.place = target_, .broadcast = true};
}

MotionEffect BallSpring::jump(Point target) {
  target_ = target;
  return finish();
}

// A new target in mid-glide keeps position, velocity and `started_`, so the ball bends towards it
// without a jerk. The time limit therefore counts from the first move: a target replaced after
// 1300 ms has about 100 ms left before the ball is put on it.
MotionEffect BallSpring::move(Point target, std::optional<Point> current, Instant now) {
  if (!animating_) {
    if (!current) return {};
    animating_ = true;
    position_ = *current;
    velocity_ = {};
    started_ = now;
    last_frame_ = now;
  }
  target_ = target;
  return frame(now);
}

MotionEffect BallSpring::frame(Instant now) {
  if (!animating_) return {};
  double dt = seconds_between(last_frame_, now);
  last_frame_ = now;
  // After a long stall only 50 ms are simulated and the rest is dropped, so the ball does not
  // leap.
  dt = std::min(dt, kLargestFrameStep);
  while (dt > 0) {
    // A 16 ms frame is split into steps of 4 ms. Velocity is updated before position, which keeps
    // a stiff spring stable. At rest 100 px from the target, the first step gives 38000 px/s² ×
    // 0.004 = 152 px/s and moves the ball 0.608 px.
    const double h = std::min(dt, kSpringSubStep);
    const double ax = -kSpringStiffness * (position_.x - target_.x) - kSpringDamping * velocity_.x;
    const double ay = -kSpringStiffness * (position_.y - target_.y) - kSpringDamping * velocity_.y;
    velocity_.x += ax * h;
    velocity_.y += ay * h;
    position_.x += velocity_.x * h;
    position_.y += velocity_.y * h;
    dt -= h;
  }
  // Both tests are needed: the spring is underdamped and can cross its target at speed, which is
  // not rest.
  const double distance = std::hypot(position_.x - target_.x, position_.y - target_.y);
  const double speed = std::hypot(velocity_.x, velocity_.y);
  if (distance < kRestDistance && speed < kRestSpeed) return finish();
  if (seconds_between(started_, now) > std::chrono::duration<double>(kMotionTimeLimit).count())
    return finish();
  return {.place = position_, .broadcast = false};
}

std::optional<windows::Rect> ball_window_rect(const shell::Window& window) {
  auto position = window.outer_position();
  if (!position) return std::nullopt;
  auto size = window.outer_size();
  if (!size || size->width == 0 || size->height == 0) return std::nullopt;
  return windows::Rect{static_cast<double>(position->x), static_cast<double>(position->y),
                       static_cast<double>(size->width), static_cast<double>(size->height)};
}

MotionSender spawn_ball_motion_thread(const shell::Window& ball, const shell::App& app) {
  auto [sender, receiver] = make_motion_channel();
  // The receiver can only be moved; holding it by shared pointer keeps the closure copyable.
  auto owned = std::make_shared<MotionReceiver>(std::move(receiver));
  auto thread = shell::spawn_named_thread({.name = "ball-motion"}, [ball, app, owned]() mutable {
    // Taken out of the closure so that the receiver dies with the thread body, after which sends
    // return false.
    MotionReceiver mine = std::move(*owned);
    owned.reset();
    motion_thread_body(ball, app, std::move(mine));
  });
  if (!thread) {
    log::error(kMotionTarget, "[desktop] ball animation thread not started: {}", thread.error());
  }
  // On failure the closure and its receiver are gone, so every later send fails.
  return sender;
}

}  // namespace diver::ball
