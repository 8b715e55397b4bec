/*
 * Ties clicks on notifications to the main window: one shared notifier is made on demand and kept
 * in the app's state, and the listener added to it turns a click into a task for the main thread.
 */
#include "notifications/notification_clicks.h"

#include "context/app_config.h"
#include "logging/log.h"
#include "notifications/notifications.h"
#include "notifications/notify_message.h"
#include "platform/paths.h"
#include "windows/windows.h"

namespace diver::notifications {

platform::Notifier& notification_facility(const shell::App& app) {
  auto state = app.state<Notifications>();
  if (!state->notifier) {
    state->notifier = platform::make_notifier({
        .app_name = context::build_app_config().product_name,
        .desktop_entry = std::string(platform::kAppIdentifier),
    });
  }
  return *state->notifier;
}

void on_notification_action(const std::weak_ptr<shell::AppCore>& app, std::string_view action) {
  if (action != "open" && action != "tap") return;
  log::info(kNotificationsTarget, "[desktop] notification clicked");
  // Stays false both when the app is already gone and when the loop takes no task, so one warning
  // covers both.
  bool posted = false;
  if (auto core = app.lock()) {
    shell::App target(core);
    posted = target.post_to_main([target] { windows::show_main_window_task(target); });
  }
  if (!posted) {
    log::warn(kNotificationsTarget,
              "[desktop] notification click: the main thread cannot be reached: {}",
              "the event loop has ended");
  }
}

void subscribe_notification_clicks(const shell::App& app) {
  // The listener sits in the notifier, which the app's state holds; a strong pointer here would
  // let the app keep itself alive.
  std::weak_ptr<shell::AppCore> weak = app.core();
  notification_facility(app).add_action_listener(
      [weak](std::string_view action) { on_notification_action(weak, action); });
}

}  // namespace diver::notifications
