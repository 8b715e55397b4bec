/*
 * Decides under one lock whether a notification may pass, from a sliding window of recent instants
 * and the last instant of each tag, both pruned before they are consulted.
 */
#include "notifications/notification_rate.h"

#include <iterator>

namespace diver::notifications {

namespace {

// An instant that lies after `now` (a clock that went back) is not old.
bool aged(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now,
          std::chrono::seconds limit) {
  return at <= now && now - at >= limit;
}

}  // namespace

std::string_view notify_decision_text(NotifyDecision decision) {
  switch (decision) {
    case NotifyDecision::Allowed:
      return "allowed";
    case NotifyDecision::SameTag:
      return "same tag within 5 s";
    case NotifyDecision::TooMany:
      return "more than 20 in a minute";
  }
  return "allowed";
}

NotifyDecision check_notify_rate(Notifications& state, const std::string& tag,
                                 shell::Clock& clock) {
  std::lock_guard lock(state.mutex);
  const auto now = clock.now();
  // The oldest entry is in front, so the loop can stop at the first young one: with instants 0, 10
  // and 50 s, at 60 s only 0 goes.
  while (!state.recent.empty() && aged(state.recent.front(), now, kRateWindow))
    state.recent.pop_front();
  for (auto it = state.last_by_tag.begin(); it != state.last_by_tag.end();) {
    it = aged(it->second, now, kSameTagWindow) ? state.last_by_tag.erase(it) : std::next(it);
  }
  // Pruning removed tags that are 5 s old or more, so presence alone decides. A refusal records
  // nothing and so does not prolong the wait.
  if (state.last_by_tag.contains(tag)) return NotifyDecision::SameTag;
  if (state.recent.size() >= kMaxPerWindow) return NotifyDecision::TooMany;
  state.recent.push_back(now);
  state.last_by_tag[tag] = now;
  return NotifyDecision::Allowed;
}

}  // namespace diver::notifications
