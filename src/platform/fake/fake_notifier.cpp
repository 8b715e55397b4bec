/*
 * Records notifications instead of displaying them and lets a test play the user's part: act
 * passes an action to the listeners in the order they were added. One mutex guards the records,
 * the listeners and the configured failure.
 */
#include "platform/fake/fake_notifier.h"

namespace diver::platform {

std::expected<void, std::string> FakeNotifier::show(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  // The failure stays until it is replaced or cleared with an empty optional; a failed
  // notification is not recorded.
  if (failure_) return std::unexpected(*failure_);
  shown_.push_back({std::string(title), std::string(body)});
  return {};
}

void FakeNotifier::add_action_listener(NotificationActionListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void FakeNotifier::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<FakeNotifier::Shown> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::size_t FakeNotifier::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void FakeNotifier::act(std::string_view action) {
  std::vector<NotificationActionListener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  // Called outside the lock: a listener may show a notification of its own.
  for (const auto& listener : listeners) listener(action);
}

}  // namespace diver::platform
