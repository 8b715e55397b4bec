// The ball stands in for the main window: it is shown exactly while it is switched on, the
// mode is the app mode, and window `main` is minimized or hidden. The shell reports its changes
// through the ball link, which calls `post_apply_ball_visibility`; thread `ball-follow` catches
// the ones nobody reported.
#pragma once

#include <chrono>

#include "shell/app.h"

namespace diver::ball {

inline constexpr std::chrono::milliseconds kBallFollowPeriod{400};

// Applies the rule on the event-loop thread: stores `visible`, shows or hides window `ball`,
// closes the ring when hiding, untucks when showing, broadcasts. Nothing when unchanged.
void apply_ball_visibility(const shell::App& app);

// Hands `apply_ball_visibility` to the event loop (at once on it). Nothing while `Ball` is not
// registered.
void post_apply_ball_visibility(const shell::App& app);

// One check of the follower, without its sleep.
void ball_follow_check(const shell::App& app);

// Starts thread "ball-follow"; logs at Error when it cannot be started.
void spawn_ball_follow_thread(const shell::App& app);

}  // namespace diver::ball
