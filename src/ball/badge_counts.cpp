#include "ball/badge_counts.h"

#include "ball/state.h"

namespace diver::ball {

// The lock is gone before the broadcast.
void store_ball_count(const shell::App& app, BallCount which, std::uint32_t count) {
  auto ball = app.try_state<Ball>();
  if (!ball) return;
  {
    auto record = lock_ball(*ball);
    std::uint32_t& field = which == BallCount::Unread ? record->unread : record->notifications;
    if (field == count) return;
    field = count;
  }
  broadcast_ball_state(app);
}

}  // namespace diver::ball
