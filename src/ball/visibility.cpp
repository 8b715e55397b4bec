/*
 * Decides whether the ball is shown and carries the decision out on the event-loop thread. Other
 * threads only post the work there; the follower compares the rule with the stored flag and posts
 * when they differ. The rule is worked out again when the posted call runs, so an outdated or
 * repeated request ends at the unchanged check.
 */
#include "ball/visibility.h"

#include "ball/ball_menu.h"
#include "ball/state.h"
#include "ball/tuck.h"
#include "logging/log.h"
#include "mode/mode.h"
#include "shell/thread.h"
#include "windows/windows.h"

namespace diver::ball {

namespace {

using log::kBallTarget;

bool in_app_mode(const shell::App& app) {
  return mode::current_window_mode(app) == mode::WindowMode::App;
}

// The main window is asked last, and only when the two other conditions hold.
bool wanted_visibility(const shell::App& app, bool enabled) {
  return enabled && in_app_mode(app) && windows::is_main_window_hidden(app);
}

}  // namespace

void apply_ball_visibility(const shell::App& app) {
  auto ball = app.try_state<Ball>();
  if (!ball) return;
  const bool enabled = lock_ball(*ball)->enabled;
  const bool wanted = wanted_visibility(app, enabled);
  {
    // The lock was released while the mode and the main window were queried, so it is taken again
    // to compare and store.
    auto record = lock_ball(*ball);
    if (record->visible == wanted) return;
    record->visible = wanted;
    // The watcher skips a hidden ball, so without this the old hover time could tuck it soon after
    // it appears.
    record->last_hover = app.clock().now();
  }
  log::info(kBallTarget, "[desktop] ball {}", wanted ? "shown" : "hidden");
  if (!wanted) close_ball_menu(app);
  // A missing window or a failed call does not stop the update: the stored flag stands and is
  // still broadcast.
  if (auto window = app.get_window("ball")) {
    (void)(wanted ? window->show() : window->hide());
  }
  // A ball hidden while tucked beyond its edge is sent back to its frame.
  if (wanted) untuck_ball(app);
  broadcast_ball_state(app);
}

void post_apply_ball_visibility(const shell::App& app) {
  if (!app.try_state<Ball>()) return;
  (void)app.post_to_main([app] { apply_ball_visibility(app); });
}

void ball_follow_check(const shell::App& app) {
  auto ball = app.try_state<Ball>();
  if (!ball) return;
  bool enabled = false;
  bool visible = false;
  {
    auto record = lock_ball(*ball);
    enabled = record->enabled;
    visible = record->visible;
  }
  const bool app_mode = in_app_mode(app);
  // Hidden and meant to stay hidden: no need to ask about the main window.
  if (!visible && !(enabled && app_mode)) return;
  const bool wanted = enabled && app_mode && windows::is_main_window_hidden(app);
  if (wanted != visible) (void)app.post_to_main([app] { apply_ball_visibility(app); });
}

void spawn_ball_follow_thread(const shell::App& app) {
  auto thread = shell::spawn_named_thread({.name = "ball-follow"}, [app] {
    while (app.try_state<Ball>()) {
      app.clock().sleep_for(kBallFollowPeriod);
      ball_follow_check(app);
    }
  });
  if (!thread) log::error(kBallTarget, "[desktop] ball follower not started: {}", thread.error());
}

}  // namespace diver::ball
