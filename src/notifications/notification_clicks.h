// Clicks on shown notifications bring the main window forward. The setup step subscribes once;
// the facility then calls `on_notification_action` from its main loop with the action's name.
#pragma once

#include <string_view>

#include "platform/notifier.h"
#include "shell/app.h"

namespace diver::notifications {

// The facility of `Notifications` (made on first use when none was put there). Main thread.
platform::Notifier& notification_facility(const shell::App& app);

// "open" and "tap" post `show_main_window` to the event loop without waiting; any other action
// is ignored. The app is held weakly: a click after the end finds no loop to post to.
void on_notification_action(const std::weak_ptr<shell::AppCore>& app, std::string_view action);

// Adds `on_notification_action` to the facility's listeners. Once, from the setup step.
void subscribe_notification_clicks(const shell::App& app);

}  // namespace diver::notifications
