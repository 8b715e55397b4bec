/*
 * Checks the two limits on notifications against a fake clock: one per tag in 5 s, and 20 in a
 * minute over all tags. check_notify_rate reads and updates the Notifications state it is given,
 * so the result of a call depends on the calls before it and on how far the clock was moved
 * between them.
 */
#include "notifications/notification_rate.h"

#include <gtest/gtest.h>

#include <string>

namespace diver::notifications {
namespace {

using namespace std::chrono_literals;

class NotificationRate : public ::testing::Test {
 protected:
  NotifyDecision check(const std::string& tag) { return check_notify_rate(state_, tag, clock_); }

  shell::FakeClock clock_;
  Notifications state_;
};

TEST_F(NotificationRate, OneTagOnceInFiveSeconds) {
  struct Case {
    std::chrono::milliseconds gap;
    NotifyDecision second;
  };
  // The limit ends at exactly 5 s: a gap of 4900 ms is refused, one of 5000 ms is allowed.
  for (const auto& c :
       {Case{4900ms, NotifyDecision::SameTag}, Case{5000ms, NotifyDecision::Allowed}}) {
    Notifications state;
    EXPECT_EQ(check_notify_rate(state, "chat", clock_), NotifyDecision::Allowed);
    clock_.advance(c.gap);
    EXPECT_EQ(check_notify_rate(state, "chat", clock_), c.second) << c.gap.count();
    clock_.advance(1h);
  }
}

TEST_F(NotificationRate, TagsAreExactAndTheEmptyTagIsOne) {
  EXPECT_EQ(check(""), NotifyDecision::Allowed);
  clock_.advance(1s);
  EXPECT_EQ(check(""), NotifyDecision::SameTag);
  EXPECT_EQ(check("Chat"), NotifyDecision::Allowed);
  EXPECT_EQ(check("chat"), NotifyDecision::Allowed);
  EXPECT_EQ(check("Chat"), NotifyDecision::SameTag);
}

TEST_F(NotificationRate, TwentyInAMinuteWhateverTheTag) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(check("t" + std::to_string(i)), NotifyDecision::Allowed) << i;
    clock_.advance(1s);
  }
  // The oldest was let through 20 s ago.
  EXPECT_EQ(check("another"), NotifyDecision::TooMany);
  // The 20 entries date from 0 s to 19 s. At 59 s the oldest still counts; at 60 s it drops out
  // and frees one place. "another" takes that place, so "yet another" is refused at the same
  // moment.
  clock_.advance(39s);
  EXPECT_EQ(check("another"), NotifyDecision::TooMany);
  clock_.advance(1s);  // the oldest is now 60 s old
  EXPECT_EQ(check("another"), NotifyDecision::Allowed);
  EXPECT_EQ(check("yet another"), NotifyDecision::TooMany);
}

TEST_F(NotificationRate, RefusedOnesCountTowardNeitherLimit) {
  EXPECT_EQ(check("a"), NotifyDecision::Allowed);
  // Fifty refusals would go past the limit of 20 if they were counted, yet recent keeps its single
  // entry.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(check("a"), NotifyDecision::SameTag);
  EXPECT_EQ(state_.recent.size(), 1U);
  clock_.advance(5s);
  EXPECT_EQ(check("a"), NotifyDecision::Allowed);
  EXPECT_EQ(state_.recent.size(), 2U);
}

TEST_F(NotificationRate, AgedEntriesArePrunedAtTheNextCheck) {
  EXPECT_EQ(check("a"), NotifyDecision::Allowed);
  EXPECT_EQ(check("b"), NotifyDecision::Allowed);
  clock_.advance(61s);
  EXPECT_EQ(check("c"), NotifyDecision::Allowed);
  EXPECT_EQ(state_.recent.size(), 1U);
  // One check prunes both containers, so tags that are no longer used do not pile up in
  // last_by_tag.
  EXPECT_EQ(state_.last_by_tag.size(), 1U);
  EXPECT_TRUE(state_.last_by_tag.contains("c"));
  EXPECT_EQ(notify_decision_text(NotifyDecision::SameTag), "same tag within 5 s");
  EXPECT_EQ(notify_decision_text(NotifyDecision::TooMany), "more than 20 in a minute");
}

}  // namespace
}  // namespace diver::notifications
