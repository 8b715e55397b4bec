// The rate limits of portal notifications: one tag at most once in 5 s, at most 20 in any
// minute. Only notifications let through count, whether or not showing them then worked.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "notifications/notifications.h"
#include "shell/clock.h"

namespace diver::notifications {

inline constexpr std::chrono::seconds kSameTagWindow{5};
inline constexpr std::chrono::seconds kRateWindow{60};
inline constexpr std::size_t kMaxPerWindow = 20;

enum class NotifyDecision { Allowed, SameTag, TooMany };

// "allowed", "same tag within 5 s", "more than 20 in a minute".
std::string_view notify_decision_text(NotifyDecision decision);

// Prunes what has aged out, decides on `tag` (exact; the empty tag is a tag like any other)
// and, when allowed, records the instant for it. Takes the state's lock and reads `clock`
// under it.
NotifyDecision check_notify_rate(Notifications& state, const std::string& tag, shell::Clock& clock);

}  // namespace diver::notifications
