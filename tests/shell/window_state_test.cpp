// Window-state persistence: only the accepted windows keep size, position, maximized and full
// screen across runs; visibility is never restored.
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver {
namespace {

using testing::FakeApp;

testing::FakeAppOptions with_window_state(const std::filesystem::path& file) {
  testing::FakeAppOptions options;
  options.plugins.push_back(shell::window_state_plugin(
      {.file = file, .filter = [](std::string_view label) { return label == "main"; }}));
  return options;
}

shell::WindowOptions hidden(const std::string& label) {
  shell::WindowOptions options;
  options.label = label;
  options.url = shell::WebviewUrl::app("index.html");
  options.width = 1440;
  options.height = 900;
  options.visible = false;
  return options;
}

TEST(WindowState, RestoresTheMainWindowsFrameButNotItsVisibilityOrOtherWindows) {
  testing::TempDir dir;
  const auto file = dir / "config" / ".window-state.json";
  {
    FakeApp fake(with_window_state(file));
    auto main = fake.app().create_window(hidden("main")).value();
    auto ball = fake.app().create_window(hidden("ball")).value();
    ASSERT_TRUE(main.show());
    ASSERT_TRUE(main.set_size({1000, 700}));
    ASSERT_TRUE(main.set_position({40, 30}));
    ASSERT_TRUE(ball.set_position({1800, 400}));
    fake.fake().pump();
    ASSERT_TRUE(fake.fake().user_close("main"));
    fake.fake().pump();
  }
  auto saved = shell::parse_window_states(testing::read_file(file));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.at("main"), (shell::SavedWindowState{{1000, 700}, {40, 30}, false, false}));

  FakeApp fake(with_window_state(file));
  ASSERT_TRUE(fake.app().create_window(hidden("main")));
  ASSERT_TRUE(fake.app().create_window(hidden("ball")));
  auto main = fake.fake().window("main");
  EXPECT_EQ(main->size, (shell::PhysicalSize{1000, 700}));
  EXPECT_EQ(main->position, (shell::PhysicalPosition{40, 30}));
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(fake.fake().window("ball")->position, (shell::PhysicalPosition{0, 0}));
}

TEST(WindowState, AMaximizedWindowKeepsItsNormalFrame) {
  testing::TempDir dir;
  const auto file = dir / ".window-state.json";
  {
    FakeApp fake(with_window_state(file));
    auto main = fake.app().create_window(hidden("main")).value();
    ASSERT_TRUE(main.set_size({1200, 800}));
    fake.fake().pump();
    ASSERT_TRUE(main.maximize());
    ASSERT_TRUE(main.set_size({1920, 1040}));  // what maximizing does to the size
    fake.fake().pump();
    ASSERT_TRUE(fake.fake().user_close("main"));
  }
  auto saved = shell::parse_window_states(testing::read_file(file));
  EXPECT_EQ(saved.at("main").size, (shell::PhysicalSize{1200, 800}));
  EXPECT_TRUE(saved.at("main").maximized);
}

TEST(WindowState, SkipsEntriesThatDoNotReadAsAState) {
  auto states = shell::parse_window_states(R"({
    "main": {"width": 800, "height": 600, "x": -20, "y": 10, "maximized": true},
    "bad": {"width": "wide", "height": 600, "x": 0, "y": 0},
    "zero": {"width": 0, "height": 600, "x": 0, "y": 0},
    "list": [1, 2]
  })");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main"), (shell::SavedWindowState{{800, 600}, {-20, 10}, true, false}));
  EXPECT_TRUE(shell::parse_window_states("{not json").empty());
}

}  // namespace
}  // namespace diver
