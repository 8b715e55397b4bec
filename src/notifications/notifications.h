// Portal notifications' shared state: what was shown recently, for the rate limits.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace diver {

struct Notifications {
  static constexpr std::string_view kTypeName =
      "zuvevu_ravud_desktop_lib::notifications::Notifications";
  std::mutex mutex;
  std::deque<std::chrono::steady_clock::time_point> shown_last_minute;
  std::map<std::string, std::chrono::steady_clock::time_point> last_shown_by_tag;
};

}  // namespace diver
