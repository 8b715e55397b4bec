// The ball's shortcut on the real X server: while its keys are held, the keyboard grab takes
// the focus from the main window; the toggle must still see the window the user looked at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>

#include "gui_app.h"
#include "menu/menu_events.h"
#include "mode/mode.h"
#include "platform/global_shortcut.h"
#include "store/store.h"

namespace diver::gui_test {
namespace {

// The registration lasts as long as the process; each test puts its own handler behind it.
std::function<void()>& pressed_handler() {
  static std::function<void()> handler;
  return handler;
}

bool press_ctrl_alt_space() {
  static const bool registered = [] {
    static auto facility = platform::make_global_shortcut();
    auto shortcut = platform::parse_shortcut("Control+Alt+Space");
    return shortcut && facility->register_shortcut(*shortcut, [] {
      if (pressed_handler()) pressed_handler()();
    });
  }();
  if (!registered) return false;
  gdk_display_flush(gdk_display_get_default());
  return std::system("xdotool key ctrl+alt+space") == 0;
}

TEST(ShortcutToggle, HidesTheFocusedMainWindowAndShowsItAgain) {
  GuiApp gui(std::map<std::string, Page>{
      {"/index.html", {"text/html; charset=utf-8", "<!doctype html><p>main</p>"}}});
  // What hiding the main window reads and writes: the settings (kept in memory) and the mode.
  gui.app().manage(std::make_shared<store::Store>(std::nullopt, store::Stored{}));
  // With the ball on and the app mode, the shortcut hides the window (rather than minimizing
  // it, which takes a window manager).
  auto mode = std::make_shared<mode::WindowModeState>();
  mode->mode = mode::WindowMode::App;
  gui.app().manage(mode);
  gui.open("main", "index.html");
  shell::GtkBackend& backend = gui.backend();
  ASSERT_TRUE(backend.show("main"));
  ASSERT_TRUE(backend.set_focus("main"));
  ASSERT_TRUE(spin_until([&] { return backend.is_focused("main").value_or(false); }));

  int presses = 0;
  std::optional<bool> focused_at_press;
  pressed_handler() = [&] {
    ++presses;
    focused_at_press = backend.is_focused("main").value_or(false);
    menu::on_ball_shortcut(gui.app(), menu::ShortcutState::Pressed);
  };
  ASSERT_TRUE(press_ctrl_alt_space());
  ASSERT_TRUE(spin_until([&] { return presses == 1; }));
  EXPECT_EQ(focused_at_press, true);
  EXPECT_TRUE(spin_until([&] { return !backend.is_visible("main").value_or(true); }));

  ASSERT_TRUE(press_ctrl_alt_space());
  ASSERT_TRUE(spin_until([&] { return presses == 2; }));
  EXPECT_TRUE(spin_until([&] { return backend.is_visible("main").value_or(false); }));
  EXPECT_TRUE(spin_until([&] { return backend.is_focused("main").value_or(false); }));
  pressed_handler() = nullptr;
}

}  // namespace
}  // namespace diver::gui_test
