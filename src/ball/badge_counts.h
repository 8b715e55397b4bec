// The two counts the ball's badge shows, as the badge commands set them: all they need of the
// ball, without its whole state.
#pragma once

#include <cstdint>

#include "shell/app.h"

namespace diver::ball {

// Badge counts and the combined count never go above this.
inline constexpr std::uint32_t kMaxBadgeCount = 99999;

enum class BallCount { Unread, Notifications };

// Sets the ball's count and broadcasts `ball://state` when it changed. Nothing while `Ball` is
// not registered.
void store_ball_count(const shell::App& app, BallCount which, std::uint32_t count);

}  // namespace diver::ball
