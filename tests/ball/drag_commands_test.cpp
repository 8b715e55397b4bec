#include "ball/drag_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ball/state.h"
#include "ball_fixture.h"
#include "support/temp_dir.h"

namespace diver::ball {
namespace {

using testing::BallFixture;
using testing::monitor;

std::vector<MotionCommand> drain(MotionReceiver& motion) {
  std::vector<MotionCommand> out;
  MotionCommand command;
  while (motion.try_recv(command) == MotionReceiver::Poll::Ready) out.push_back(command);
  return out;
}

struct Drag {
  explicit Drag(std::optional<std::filesystem::path> store_file = std::nullopt)
      : f(BallRecord{}, {}, std::move(store_file)) {
    f.open_small("ball", 1832, 400);
    f.open_small("ball-menu", 1400, 400);
    motion = f.take_motion();
    f.backend().pump();
    f.backend().clear_records();
  }
  shell::Reply start() { return f.call("ball", "ball_drag_start"); }
  shell::Reply move(double dx, double dy) {
    return f.invoke("ball", "ball_drag_move", {{"dx", dx}, {"dy", dy}});
  }
  shell::Reply end() { return f.call("ball", "ball_drag_end"); }
  shell::PhysicalPosition at() { return f.backend().window("ball")->position; }
  BallFixture f;
  MotionReceiver motion{make_motion_channel().second};
};

TEST(BallDrag, DeltasMustBeFiniteAndBelowTheBound) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double dx, dy;
    bool accepted;
  };
  const Case cases[] = {{99999.5, 0, true},  {0, -99999.5, true}, {100000, 0, false},
                        {-100000, 0, false}, {0, 100000, false},  {kInf, 0, false},
                        {0, -kInf, false},   {kNan, 0, false},    {0, kNan, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(check_drag_delta(c.dx, c.dy).has_value(), c.accepted) << c.dx << " " << c.dy;
  }
  Drag d;
  ASSERT_EQ(testing::answer(d.start()), "null");
  EXPECT_EQ(d.move(100000, 0).error(), "invalid delta");
  EXPECT_EQ(d.move(0, kNan).error(), "invalid delta");
  EXPECT_EQ(d.at(), (shell::PhysicalPosition{1832, 400})) << "a refused delta moves nothing";
}

TEST(BallDrag, ArgumentsAndWindowAreCheckedFirst) {
  Drag d;
  EXPECT_EQ(d.f.invoke("ball", "ball_drag_move", {{"dy", 1}}).error(),
            "invalid args `dx` for command `ball_drag_move`: command ball_drag_move missing "
            "required key dx");
  EXPECT_EQ(d.f.invoke("ball", "ball_drag_move", {{"dx", 1}, {"dy", "2"}}).error(),
            "invalid args `dy` for command `ball_drag_move`: invalid type: string \"2\", "
            "expected f64");
  EXPECT_EQ(d.f.invoke("ball-menu", "ball_drag_move", {{"dx", 1e9}, {"dy", 0}}).error(),
            "not available in window ball-menu");
  for (const char* command : {"ball_drag_start", "ball_drag_end"}) {
    EXPECT_EQ(d.f.invoke("ball-menu", command).error(), "not available in window ball-menu");
    EXPECT_EQ(d.f.invoke("main", command).error(), "not available in window main");
  }
}

TEST(BallDrag, StartClosesTheRingClearsTheTuckAndNotesTheOrigin) {
  Drag d;
  {
    auto record = lock_ball(*d.f.ball);
    record->menu_open = true;
    record->tuck = TuckState::Tucked;
  }
  ASSERT_EQ(testing::answer(d.start()), "null");
  auto record = lock_ball(*d.f.ball);
  EXPECT_FALSE(record->menu_open);
  EXPECT_FALSE(record->tuck);
  EXPECT_EQ(record->drag_origin, (windows::Rect{1832, 400, 88, 88}));
  EXPECT_EQ(drain(d.motion), std::vector<MotionCommand>{Stop{}});
  ASSERT_FALSE(d.f.states_to("ball").empty());
  EXPECT_EQ(d.f.states_to("ball").back()["dragging"], true);
}

TEST(BallDrag, MovesScaleTheDeltaFromTheOrigin) {
  Drag d;
  d.f.backend().set_monitors({monitor(0, 0, 2400, 1350, 0, 0, 2400, 1300, 1.25)});
  ASSERT_TRUE(d.f.app().get_window("ball")->set_position({1000, 500}));
  ASSERT_EQ(testing::answer(d.start()), "null");
  ASSERT_EQ(testing::answer(d.move(10, -4)), "null");
  EXPECT_EQ(d.at(), (shell::PhysicalPosition{1013, 495}));
  ASSERT_EQ(testing::answer(d.move(20, 8)), "null");
  EXPECT_EQ(d.at(), (shell::PhysicalPosition{1025, 510})) << "from the origin, not the last move";
}

// The native pointer carries the window by its travel from the press, whatever displacement the
// page reckoned (under a window manager the page's figure trails the moving window); the page's
// figure is the fallback when the shell cannot tell where the press or the pointer is.
TEST(BallDrag, MovesFollowThePointersTravelFromThePressAndFallBackToThePagesDelta) {
  struct Case {
    const char* what;
    bool held;                      // the press on the ball is still held at the start
    const char* failing = nullptr;  // a shell read that fails during the drag
    shell::PhysicalPosition at;
  };
  // Pressed at (1050, 540), 10 px on at the start, at (1200, 400) now; the page says (10, -4) at
  // scale 1.25.
  const Case cases[] = {
      {"pointer readable: its travel, unscaled", true, nullptr, {1150, 360}},
      {"no press held: the page's delta", false, nullptr, {1013, 495}},
      {"the pointer unreadable: the page's delta", true, "cursor_position", {1013, 495}},
      {"the press unreadable: the page's delta", true, "held_press_position", {1013, 495}},
  };
  for (const auto& c : cases) {
    Drag d;
    d.f.backend().set_monitors({monitor(0, 0, 2400, 1350, 0, 0, 2400, 1300, 1.25)});
    ASSERT_TRUE(d.f.app().get_window("ball")->set_position({1000, 500}));
    if (c.held) d.f.backend().set_held_press("ball", shell::PhysicalPosition{1050, 540});
    if (c.failing != nullptr) d.f.backend().set_failure(c.failing, "unreadable");
    d.f.backend().set_cursor({1060, 540});
    ASSERT_EQ(testing::answer(d.start()), "null") << c.what;
    d.f.backend().set_cursor({1200, 400});
    ASSERT_EQ(testing::answer(d.move(10, -4)), "null") << c.what;
    EXPECT_EQ(d.at(), c.at) << c.what;
  }
}

// A window manager that has not carried out the last move yet: the window still reads back at
// an earlier place when the drag ends.
TEST(BallDrag, EndDocksFromWhereTheDragPutTheBallNotFromALaggingWindow) {
  struct Case {
    const char* what;
    bool pointer_readable;
    shell::PhysicalPosition placed;  // where the end leaves the window before the glide
    windows::Rect frame;
  };
  const Case cases[] = {
      // Pressed at (1876, 444), released at (330, 944): travel (-1546, 500).
      {"from the pointer at the release", true, {286, 900}, {286, 952, 88, 88}},
      // The page's last delta (-1500, 400) put it at (332, 800).
      {"from the last move when the pointer is unreadable", false, {332, 800}, {332, 952, 88, 88}},
  };
  for (const auto& c : cases) {
    Drag d;
    d.f.backend().set_held_press("ball", shell::PhysicalPosition{1876, 444});
    d.f.backend().set_cursor({1880, 444});
    ASSERT_EQ(testing::answer(d.start()), "null") << c.what;
    if (!c.pointer_readable) d.f.backend().set_failure("cursor_position", "unreadable");
    d.f.backend().set_cursor({330, 944});
    ASSERT_EQ(testing::answer(d.move(-1500, 400)), "null") << c.what;
    ASSERT_TRUE(d.f.app().get_window("ball")->set_position({1700, 420})) << c.what;
    (void)drain(d.motion);
    ASSERT_EQ(testing::answer(d.end()), "null") << c.what;
    EXPECT_EQ(d.at(), c.placed) << c.what;
    auto record = lock_ball(*d.f.ball);
    EXPECT_EQ(record->frame, c.frame) << c.what;
    EXPECT_EQ(record->edge, store::BallEdge::Bottom) << c.what;
    EXPECT_EQ(drain(d.motion),
              std::vector<MotionCommand>{(MoveTo{c.frame.x, c.frame.y, MotionSpeed::Animated})})
        << c.what;
  }
}

TEST(BallDrag, MovesOutsideADragDoNothing) {
  Drag d;
  ASSERT_EQ(testing::answer(d.move(50, 50)), "null");
  EXPECT_EQ(d.at(), (shell::PhysicalPosition{1832, 400}));
  ASSERT_EQ(testing::answer(d.start()), "null");
  ASSERT_EQ(testing::answer(d.end()), "null");
  const auto docked = d.at();
  ASSERT_EQ(testing::answer(d.move(-300, 0)), "null");
  EXPECT_EQ(d.at(), docked);
}

TEST(BallDrag, EndSnapsToTheNearestEdgeOfTheMonitorItWasDroppedOn) {
  struct Case {
    const char* what;
    std::vector<shell::Monitor> monitors;
    shell::PhysicalPosition dropped;
    windows::Rect frame;
    store::BallEdge edge;
  };
  const auto standard = monitor(0, 0, 1920, 1080, 0, 0, 1920, 1040);
  const Case cases[] = {
      {"near the top", {standard}, {900, 100}, {900, 0, 88, 88}, store::BallEdge::Top},
      {"near the bottom", {standard}, {300, 900}, {300, 952, 88, 88}, store::BallEdge::Bottom},
      {"near the right", {standard}, {1500, 500}, {1832, 500, 88, 88}, store::BallEdge::Right},
      {"as far from left as from right, farther from top and bottom: left",
       {monitor(0, 0, 1000, 3000, 0, 0, 1000, 3000)},
       {456, 1456},
       {0, 1456, 88, 88},
       store::BallEdge::Left},
      {"equally far from all four: left",
       {monitor(0, 0, 1000, 1000, 0, 0, 1000, 1000)},
       {456, 456},
       {0, 456, 88, 88},
       store::BallEdge::Left},
      {"partly outside every monitor: onto the chosen one",
       {standard},
       {-50, 300},
       {0, 300, 88, 88},
       store::BallEdge::Left},
      {"on the second monitor",
       {standard, monitor(1920, 0, 1920, 1080, 1920, 0, 1920, 1040)},
       {3700, 20},
       {3700, 0, 88, 88},
       store::BallEdge::Top},
  };
  for (const auto& c : cases) {
    Drag d;
    d.f.backend().set_monitors(c.monitors);
    ASSERT_EQ(testing::answer(d.start()), "null");
    ASSERT_TRUE(d.f.app().get_window("ball")->set_position(c.dropped));
    (void)drain(d.motion);
    ASSERT_EQ(testing::answer(d.end()), "null");
    auto record = lock_ball(*d.f.ball);
    EXPECT_FALSE(record->drag_origin) << c.what;
    EXPECT_EQ(record->frame, c.frame) << c.what;
    EXPECT_EQ(record->edge, c.edge) << c.what;
    EXPECT_EQ(drain(d.motion),
              std::vector<MotionCommand>{(MoveTo{c.frame.x, c.frame.y, MotionSpeed::Animated})})
        << c.what;
  }
}

TEST(BallDrag, ReducedMotionJumps) {
  Drag d;
  lock_ball(*d.f.ball)->reduced_motion = true;
  ASSERT_EQ(testing::answer(d.start()), "null");
  (void)drain(d.motion);
  ASSERT_EQ(testing::answer(d.end()), "null");
  EXPECT_EQ(drain(d.motion),
            std::vector<MotionCommand>{(MoveTo{1832, 400, MotionSpeed::Immediate})});
}

TEST(BallDrag, TheDroppedFrameIsSavedInTheSettingsFile) {
  testing::TempDir dir;
  const auto file = dir / "desktop-state.json";
  Drag d(file);
  ASSERT_EQ(testing::answer(d.start()), "null");
  ASSERT_TRUE(d.f.app().get_window("ball")->set_position({700, 80}));
  ASSERT_EQ(testing::answer(d.end()), "null");
  auto saved = nlohmann::json::parse(testing::read_file(file));
  EXPECT_EQ(saved["ball"]["frame"],
            (nlohmann::json{{"x", 700}, {"y", 0}, {"width", 88}, {"height", 88}}));
  EXPECT_EQ(saved["ball"]["edge"], "top");
  EXPECT_EQ(d.f.states_to("ball").back()["edge"], "top");
  EXPECT_EQ(d.f.states_to("ball").back()["dragging"], false);
}

TEST(BallDrag, AnUnreadableWindowEndsTheDragWithoutStoringAnything) {
  Drag d;
  ASSERT_EQ(testing::answer(d.start()), "null");
  d.f.backend().set_failure("outer_position", "gone");
  d.f.backend().clear_records();
  ASSERT_EQ(testing::answer(d.end()), "null");
  auto record = lock_ball(*d.f.ball);
  EXPECT_FALSE(record->drag_origin);
  EXPECT_FALSE(record->frame);
  EXPECT_TRUE(d.f.states_to("ball").empty());
}

}  // namespace
}  // namespace diver::ball
