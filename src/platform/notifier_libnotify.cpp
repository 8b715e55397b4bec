// libnotify talks to `org.freedesktop.Notifications` on the session bus. Its answers (actions,
// closings) are signals dispatched by the main context that was current when it first reached
// the bus, which is the main loop's: every notification is shown from the main thread.
#include <libnotify/notify.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/notifier.h"

namespace diver::platform {

namespace {

// The action a notification server reports when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";
// Servers ask for a label even for the default action; most never show it.
constexpr const char* kDefaultActionLabel = "Öffnen";
// A server that never reports closings must not make us hold every notification ever shown;
// the oldest beyond this many lose their click.
constexpr std::size_t kMaxLive = 64;

// Shared with the callbacks, which may outlive the notifier by a main-loop turn.
struct Shared {
  std::mutex mutex;
  std::vector<NotificationActionListener> listeners;
  std::deque<NotifyNotification*> live;  // one reference each
};

void on_action(NotifyNotification*, char* action, gpointer data) {
  auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
  std::string_view id = action == nullptr ? std::string_view() : std::string_view(action);
  if (id == kDefaultAction) id = kNotificationClick;
  std::vector<NotificationActionListener> listeners;
  {
    std::lock_guard lock(shared.mutex);
    listeners = shared.listeners;
  }
  for (const auto& listener : listeners) listener(id);
}

void free_shared(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }

gboolean unref_later(gpointer notification) {
  g_object_unref(notification);
  return G_SOURCE_REMOVE;
}

void on_closed(NotifyNotification* notification, gpointer data) {
  auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
  bool held = false;
  {
    std::lock_guard lock(shared.mutex);
    auto found = std::find(shared.live.begin(), shared.live.end(), notification);
    if (found != shared.live.end()) {
      shared.live.erase(found);
      held = true;
    }
  }
  // Not inside its own signal: the reference may be the last one.
  if (held) g_idle_add(unref_later, notification);
}

void free_shared_closure(gpointer data, GClosure*) { free_shared(data); }

// Whether the server reads markup in bodies. The bodies come from the portal page and are meant
// as plain text: where the server would render tags (links, images), they are escaped.
bool server_reads_body_markup() {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* at = caps; at != nullptr; at = at->next) {
    if (g_strcmp0(static_cast<const char*>(at->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

std::string escaped_markup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(NotifierIdentity identity) : identity_(std::move(identity)) {}

  ~LibnotifyNotifier() override {
    std::deque<NotifyNotification*> live;
    {
      std::lock_guard lock(shared_->mutex);
      live.swap(shared_->live);
    }
    for (NotifyNotification* notification : live) g_object_unref(notification);
  }

  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    if (!notify_is_initted() && !notify_init(identity_.app_name.c_str()))
      return std::unexpected(std::string("the notification library could not be set up"));
    const std::string summary(title);
    std::string text(body);
    if (text.find_first_of("<>&") != std::string::npos && server_reads_body_markup())
      text = escaped_markup(text);
    NotifyNotification* notification =
        notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    if (!identity_.desktop_entry.empty())
      notify_notification_set_hint(notification, "desktop-entry",
                                   g_variant_new_string(identity_.desktop_entry.c_str()));
    notify_notification_add_action(notification, kDefaultAction, kDefaultActionLabel, on_action,
                                   new std::shared_ptr<Shared>(shared_), free_shared);
    g_signal_connect_data(notification, "closed", G_CALLBACK(on_closed),
                          new std::shared_ptr<Shared>(shared_), free_shared_closure,
                          GConnectFlags{});
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      std::string message = error != nullptr ? error->message : "the service did not answer";
      if (error != nullptr) g_error_free(error);
      g_object_unref(notification);
      return std::unexpected(std::move(message));
    }
    NotifyNotification* dropped = nullptr;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->live.push_back(notification);
      if (shared_->live.size() > kMaxLive) {
        dropped = shared_->live.front();
        shared_->live.pop_front();
      }
    }
    if (dropped != nullptr) g_object_unref(dropped);
    return {};
  }

  void add_action_listener(NotificationActionListener listener) override {
    std::lock_guard lock(shared_->mutex);
    shared_->listeners.push_back(std::move(listener));
  }

 private:
  NotifierIdentity identity_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace

std::shared_ptr<Notifier> make_notifier(NotifierIdentity identity) {
  return std::make_shared<LibnotifyNotifier>(std::move(identity));
}

}  // namespace diver::platform
