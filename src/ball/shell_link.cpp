/*
 * Connects the ball to the desktop shell. `register_ball` stores the ball's state and a set of
 * hooks in the app; through them the shell reads and switches the enabled setting and passes on
 * context-menu ids. Each setting change writes its field under the ball's lock, then saves, then
 * broadcasts.
 */
#include "ball/shell_link.h"

#include "logging/log.h"
#include "navigation/portal.h"
#include "windows/ball_link.h"
#include "windows/windows.h"

namespace diver::ball {

namespace {

inline constexpr std::string_view kBallSettingsPath = "/profile#desktop-app";

void open_ball_settings(const shell::App& app) {
  close_ball_menu(app);
  auto address = navigation::portal_page_url(kBallSettingsPath);
  // Resolved before the main window is shown, so a failure here leaves that window as it was.
  if (!address) return;
  auto main = windows::show_main_window(app);
  if (!main) return;
  auto shown = main->url();
  // Only a portal page can take the settings page; the start page stays as it is.
  if (!shown || !navigation::is_portal_url(std::string_view(*shown))) return;
  if (auto navigated = main->navigate(address->text()); !navigated)
    log::warn(log::kWindowsTarget, "[desktop] could not open the ball settings: {}",
              navigated.error());
}

void toggle_peek(const shell::App& app) {
  auto ball = ball_state(app);
  // Each guard lasts for one statement, so this function holds no lock while it untucks, saves and
  // broadcasts.
  bool peek = !lock_ball(*ball)->peek;
  lock_ball(*ball)->peek = peek;
  if (!peek) untuck_ball(app);
  save_ball_settings(app);
  broadcast_ball_state(app);
}

void toggle_always_on_top(const shell::App& app) {
  auto ball = ball_state(app);
  bool on_top = !lock_ball(*ball)->always_on_top;
  // The ring window keeps its own setting.
  if (auto window = app.get_window(windows::kBallWindowLabel))
    (void)window->set_always_on_top(on_top);
  // Recorded even when the window is absent or refuses the change; `start_floating_ball` applies
  // the stored value to the window it builds.
  lock_ball(*ball)->always_on_top = on_top;
  save_ball_settings(app);
  broadcast_ball_state(app);
}

}  // namespace

void register_ball(const shell::App& app, std::shared_ptr<Ball> ball) {
  // The ball goes in before the link, because the link's hooks look it up through `ball_state`.
  app.manage(std::move(ball));
  app.manage(std::make_shared<windows::BallLink>(windows::BallLink{
      .main_window_changed = post_apply_ball_visibility,
      .enabled = [](const shell::App& on) { return lock_ball(*ball_state(on))->enabled; },
      .set_enabled = set_ball_enabled,
      .menu_item = on_ball_menu_item,
  }));
}

void set_ball_enabled(const shell::App& app, bool enabled) {
  {
    auto ball = ball_state(app);
    lock_ball(*ball)->enabled = enabled;
  }
  save_ball_settings(app);
  // Without this, switching the ball off while the main window is hidden would leave the user with
  // neither.
  if (!enabled && windows::is_main_window_hidden(app)) (void)windows::show_main_window(app);
  post_apply_ball_visibility(app);
  broadcast_ball_state(app);
}

void on_ball_menu_item(const shell::App& app, std::string_view id) {
  if (id == "ball-open-main") {
    close_ball_menu(app);
    (void)windows::show_main_window(app);
  } else if (id == "ball-customize") {
    open_ball_settings(app);
  } else if (id == "ball-peek") {
    toggle_peek(app);
  } else if (id == "ball-always-on-top") {
    toggle_always_on_top(app);
  } else if (id == "ball-enabled") {
    // This item flips the current setting, while "ball-disable" below switches off whatever the
    // setting is.
    windows::apply_ball_enabled(app, !windows::is_ball_enabled(app));
  } else if (id == "ball-disable") {
    windows::apply_ball_enabled(app, false);
  }
}

}  // namespace diver::ball
