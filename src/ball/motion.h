// The ball glides: thread `ball-motion` moves window `ball` along a damped spring, a frame
// every 16 ms, until it rests on its target or runs out of time. Other code only sends it a
// `MotionCommand`.
//
// `BallSpring` is the animation itself, driven by explicit instants so that it can be stepped
// without a clock; the thread feeds it commands and frame times and carries out what it asks.
#pragma once

#include <chrono>
#include <optional>

#include "ball/motion_channel.h"
#include "shell/app.h"
#include "windows/geometry.h"

namespace diver::ball {

inline constexpr double kSpringStiffness = 380.0;
inline constexpr double kSpringDamping = 28.85051126063453;  // 2 × 0.74 × √380
inline constexpr double kSpringSubStep = 0.004;
inline constexpr double kLargestFrameStep = 0.05;
inline constexpr double kRestDistance = 0.35;
inline constexpr double kRestSpeed = 8.0;
inline constexpr std::chrono::milliseconds kMotionFramePeriod{16};
inline constexpr std::chrono::milliseconds kMotionTimeLimit{1400};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// What the thread does after a step: place the window, and whether to broadcast the state.
struct MotionEffect {
  std::optional<Point> place;
  bool broadcast = false;
  bool operator==(const MotionEffect&) const = default;
};

class BallSpring {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  bool animating() const { return animating_; }
  Point position() const { return position_; }
  Point velocity() const { return velocity_; }

  // Ends a running animation where it is.
  void stop() { animating_ = false; }
  // Jumps to the target and ends the animation.
  MotionEffect jump(Point target);
  // An animated move. While animating the target is replaced and a frame follows; while idle
  // the animation starts from `current`, or nothing happens when it is unknown.
  MotionEffect move(Point target, std::optional<Point> current, Instant now);
  // One frame at `now`.
  MotionEffect frame(Instant now);

 private:
  MotionEffect finish();
  bool animating_ = false;
  Point position_;
  Point velocity_;
  Point target_;
  Instant started_;
  Instant last_frame_;
};

// The window's outer position and size as floats; none when a query fails or a side is 0.
std::optional<windows::Rect> ball_window_rect(const shell::Window& window);

// Starts thread "ball-motion" for `ball` and answers the sender of its channel. When the thread
// cannot be started the error is logged, and the sender is answered all the same: its sends
// then fail silently.
MotionSender spawn_ball_motion_thread(const shell::Window& ball, const shell::App& app);

}  // namespace diver::ball
