// The ball's hover watch and edge tucking: thread `ball-watch` polls the cursor against the
// ball window, and a ball left alone at its edge slides half out of sight; hovering brings it
// back.
#pragma once

#include <chrono>

#include "shell/app.h"

namespace diver::ball {

// How the ball is tucked at its edge: moved half beyond it, or kept in place because more
// screen lies beyond that edge.
enum class TuckState { Tucked, TuckedInside };

inline constexpr std::chrono::milliseconds kBallWatchPeriod{90};
inline constexpr std::chrono::milliseconds kAutoTuckIdle{2800};

// Clears the tuck and restarts the hover timer; a ball moved beyond its edge goes back to its
// frame. Broadcasts when there was a tuck.
void untuck_ball(const shell::App& app);

// One pass of the watch, without its sleep.
void ball_watch_pass(const shell::App& app);

// Starts thread "ball-watch"; logs at Error when it cannot be started.
void spawn_ball_watch_thread(const shell::App& app);

}  // namespace diver::ball
