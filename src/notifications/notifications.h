// Portal notifications' shared state: what was let through recently, for the rate limits, and
// the facility notifications are shown through.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace diver::platform {
class Notifier;
}

namespace diver::notifications {

struct Notifications {
  static constexpr std::string_view kTypeName =
      "zuvevu_ravud_desktop_lib::notifications::Notifications";
  std::mutex mutex;
  // Under `mutex`: the show times of the last 60 s, oldest first, and the last show time per
  // tag. Both grow only when a notification is let through and are pruned at every check.
  std::deque<std::chrono::steady_clock::time_point> recent;
  std::map<std::string, std::chrono::steady_clock::time_point> last_by_tag;
  // Main thread only. Tests put a fake here before anything is shown; otherwise the system's
  // facility is made the first time one is needed.
  std::shared_ptr<platform::Notifier> notifier;
};

}  // namespace diver::notifications
