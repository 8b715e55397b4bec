/*
 * Checks how the ball's record becomes the state its windows receive: the badge count, the JSON
 * text, the snapshot and the broadcast. A snapshot combines the locked record with the shortcut
 * label, which lives in a state of its own, and write_ball_state turns it into JSON. The broadcast
 * sends that JSON to the windows "ball" and "ball-menu". The last test covers the motion slot,
 * through which commands leave the ball for a single receiver.
 */
#include "ball/state.h"

#include <gtest/gtest.h>

#include "ball_fixture.h"

namespace diver::ball {
namespace {

using testing::BallFixture;

TEST(BallState, CountFollowsTheBadgeModeAndOnlyTheSumIsCapped) {
  struct Case {
    store::BadgeMode mode;
    std::uint32_t unread, notifications, count;
  };
  // 99990 + 20 is 100010 and comes out as 99999. 4294967295 + 1 would wrap to 0 in 32 bits, so the
  // sum must not be formed in that width before the cap. A single counter passes through
  // unchanged, even at 250000.
  const Case cases[] = {
      {store::BadgeMode::Both, 99990, 20, 99999},
      {store::BadgeMode::Both, 4294967295U, 1, 99999},
      {store::BadgeMode::Both, 3, 4, 7},
      {store::BadgeMode::Messages, 250000, 9, 250000},
      {store::BadgeMode::Notifications, 9, 250000, 250000},
      {store::BadgeMode::None, 5, 6, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(badge_count(c.mode, c.unread, c.notifications), c.count)
        << store::badge_mode_text(c.mode) << " " << c.unread << " " << c.notifications;
}

TEST(BallState, WritesEveryKeyInOrder) {
  BallState state;
  state.visible = true;
  state.enabled = true;
  state.unread = 3;
  state.count = 3;
  state.badge = store::BadgeMode::Both;
  state.actions = {BallAction::Search, BallAction::Files};
  state.tucked = true;
  state.edge = store::BallEdge::Right;
  state.peek = true;
  state.shortcut = "Strg+Alt+Leertaste";
  // Comparing the dumped text fixes the key order as well as the values. Fields not set above
  // appear as false, so a key is written even at its default.
  EXPECT_EQ(write_ball_state(state).dump(),
            R"({"visible":true,"enabled":true,"unread":3,"count":3,"badge":"both",)"
            R"("actions":["search","files"],"hovered":false,"tucked":true,)"
            R"("tuckedInside":false,"dragging":false,"menuOpen":false,"edge":"right",)"
            R"("alwaysOnTop":false,"peek":true,"shortcut":"Strg+Alt+Leertaste"})");
  state.edge.reset();
  state.shortcut.reset();
  auto json = write_ball_state(state);
  EXPECT_TRUE(json["edge"].is_null());
  EXPECT_TRUE(json["shortcut"].is_null());
  // 7 names no edge, and such a value has to end as null rather than as some text.
  EXPECT_TRUE(write_edge_field(static_cast<store::BallEdge>(7)).is_null());
}

TEST(BallState, SnapshotReadsTheRecord) {
  BallRecord record;
  record.badge = store::BadgeMode::Notifications;
  record.notifications = 12;
  record.actions = std::vector<std::string>{"new-message", "files", "notifications"};
  // An empty list differs from no list: it removes new-message from the snapshot below, while
  // files and notifications stay.
  record.allowed = std::vector<BallAction>{};
  record.edge = store::BallEdge::Top;
  BallFixture f(record);
  struct Case {
    std::optional<TuckState> tuck;
    bool tucked, inside;
  };
  for (const Case& c : {Case{std::nullopt, false, false}, Case{TuckState::Tucked, true, false},
                        Case{TuckState::TuckedInside, true, true}}) {
    // The temporary from lock_ball ends with this statement, so it is gone when the snapshot reads
    // the ball.
    lock_ball(*f.ball)->tuck = c.tuck;
    auto state = ball_state_snapshot(f.app());
    EXPECT_EQ(state.tucked, c.tucked);
    EXPECT_EQ(state.tucked_inside, c.inside);
  }
  auto state = ball_state_snapshot(f.app());
  EXPECT_EQ(state.count, 12u);
  EXPECT_EQ(state.actions, (std::vector<BallAction>{BallAction::Files, BallAction::Notifications}));
  EXPECT_EQ(state.edge, store::BallEdge::Top);
  EXPECT_FALSE(state.dragging);
  EXPECT_FALSE(state.shortcut);
  f.shortcut->label = "Strg+Alt+Leertaste";
  lock_ball(*f.ball)->drag_origin = windows::Rect{1, 2, 88, 88};
  state = ball_state_snapshot(f.app());
  EXPECT_EQ(state.shortcut, "Strg+Alt+Leertaste");
  EXPECT_TRUE(state.dragging);
}

TEST(BallState, ShortcutIsNullWithoutTheShortcutState) {
  // Only the ball is managed here, so the snapshot has to cope with a shortcut state that was
  // never registered.
  testing::FakeApp fake;
  auto ball = std::make_shared<Ball>(BallRecord{});
  fake.app().manage(ball);
  EXPECT_FALSE(ball_state_snapshot(fake.app()).shortcut);
}

TEST(BallState, BroadcastReachesEachBallWindowThatExists) {
  struct Case {
    bool ball, menu;
  };
  for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    BallFixture f;
    if (c.ball) f.open_small("ball", 0, 0);
    if (c.menu) f.open_small("ball-menu", 0, 0);
    f.backend().clear_records();
    broadcast_ball_state(f.app());
    const auto expected = write_ball_state(ball_state_snapshot(f.app()));
    auto to_ball = f.states_to("ball");
    auto to_menu = f.states_to("ball-menu");
    // A missing window gets nothing delivered, and the other one still gets its event.
    ASSERT_EQ(to_ball.size(), 1u);
    ASSERT_EQ(to_menu.size(), 1u);
    // Parsing into nlohmann::json sorts the keys by name, so this compares content and leaves the
    // key order aside.
    EXPECT_EQ(to_ball[0].dump(), nlohmann::json::parse(expected.dump()).dump());
    EXPECT_EQ(to_menu[0].dump(), to_ball[0].dump());
  }
}

TEST(BallState, MotionSlotIsSetOnce) {
  BallFixture f;
  auto receiver = f.take_motion();
  auto [second, second_receiver] = make_motion_channel();
  // The slot keeps its first sender. The refused one does not outlive the call, which is why its
  // receiver reports Closed while the stop command still reaches the first receiver.
  EXPECT_FALSE(f.ball->motion.set(std::move(second)));
  send_motion(*f.ball, Stop{});
  MotionCommand got;
  EXPECT_EQ(receiver.try_recv(got), MotionReceiver::Poll::Ready);
  EXPECT_EQ(second_receiver.try_recv(got), MotionReceiver::Poll::Closed);
}

}  // namespace
}  // namespace diver::ball
