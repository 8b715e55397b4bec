// A notification facility for tests: records what it was asked to show, fails on request, and
// lets the test act as the user clicking a notification.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace diver::platform {

class FakeNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  std::expected<void, std::string> show(std::string_view title, std::string_view body) override;
  void add_action_listener(NotificationActionListener listener) override;

  // Every later `show` fails with `error` (and shows nothing); none lets them through again.
  void set_failure(std::optional<std::string> error);
  // The notifications shown so far, oldest first; failed ones are not among them.
  std::vector<Shown> shown() const;
  std::size_t listener_count() const;
  // The user takes `action` on a shown notification: every listener hears it.
  void act(std::string_view action);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<Shown> shown_;
  std::vector<NotificationActionListener> listeners_;
};

}  // namespace diver::platform
