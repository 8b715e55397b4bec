// System notifications: a title and a body shown by the desktop's notification service, and
// the actions the user takes on them reported to listeners.
//
// The Linux backend speaks to `org.freedesktop.Notifications` through libnotify; tests use
// the fake beside it. A click on a notification reaches the listeners as `kNotificationClick`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace diver::platform {

// The action identifier a click on a shown notification is reported with.
inline constexpr std::string_view kNotificationClick = "open";

// Called with the identifier of the action the user took on a shown notification.
using NotificationActionListener = std::function<void(std::string_view action)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification with a plain-text title and body (never read as markup); fails with
  // the service's text when it cannot be shown. Main thread only: the service's answers (the
  // actions) arrive through the main loop.
  [[nodiscard]] virtual std::expected<void, std::string> show(std::string_view title,
                                                              std::string_view body) = 0;
  // Listeners stay for the life of the facility and are called in the order they were added,
  // on the thread that runs the main loop.
  virtual void add_action_listener(NotificationActionListener listener) = 0;
};

// How the application names itself to the notification service.
struct NotifierIdentity {
  std::string app_name;       // "Diver"
  std::string desktop_entry;  // the desktop file's name without ".desktop"
};

// The libnotify facility. Nothing is sent to the service before the first notification.
std::shared_ptr<Notifier> make_notifier(NotifierIdentity identity);

}  // namespace diver::platform
