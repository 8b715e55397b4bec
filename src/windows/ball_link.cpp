/*
 * Looks up the registered BallLink on each call and invokes its hook, which must be set when
 * called.
 */
#include "windows/ball_link.h"

namespace diver::windows {

void report_main_window_change(const shell::App& app) {
  if (auto link = app.try_state<BallLink>()) link->main_window_changed(app);
}

void forward_ball_menu_item(const shell::App& app, std::string_view id) {
  if (auto link = app.try_state<BallLink>()) link->menu_item(app, id);
}

}  // namespace diver::windows
