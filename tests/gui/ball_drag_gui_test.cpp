// The floating ball dragged by the real pointer (XTest) in the running program, on the real
// backend, with a window manager managing its windows (a window manager answers a move later
// than a bare X server, and the web view's idea of its window's place trails behind) and
// without one: at each step of the drag the ball stands where the pointer carries it, and once
// dropped it docks on the nearest edge of the work area at the point where the pointer let go.
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ball/motion.h"
#include "ball/state.h"
#include "gui_app.h"
#include "main_thread/jobs.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "windows/monitors.h"
#include "windows/windows.h"

// Last: the X headers define macros (None, Status, …) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace diver::gui_test {
namespace {

struct Point {
  int x = 0, y = 0;
};

// Where the X server shows the window of a web view: its top-left corner in screen pixels.
std::optional<Point> shown_at(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!gtk_widget_get_mapped(top)) return std::nullopt;
  Window child = 0;
  Point at;
  // Asked of the X server, not of GTK's record of the last configure event.
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTranslateCoordinates(display, gdk_x11_window_get_xid(gtk_widget_get_window(top)),
                        DefaultRootWindow(display), 0, 0, &at.x, &at.y, &child);
  return at;
}

// The window a window manager names as its check window on `on`, if any.
std::optional<Window> supporting_window(Display* display, Window on) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, on, check, 0, 1, False, XA_WINDOW, &type, &format,
                                        &count, &left, &data);
  std::optional<Window> named;
  if (status == Success && type == XA_WINDOW && count == 1 && data != nullptr)
    named = *reinterpret_cast<Window*>(data);
  if (data != nullptr) XFree(data);
  return named;
}

// Whether a window manager has announced itself on the root window and its check window still
// stands (a manager that has gone may leave the root's announcement behind).
bool window_manager_running() {
  GdkDisplay* gdk = gdk_display_get_default();
  Display* display = gdk_x11_display_get_xdisplay(gdk);
  auto named = supporting_window(display, DefaultRootWindow(display));
  if (!named) return false;
  gdk_x11_display_error_trap_push(gdk);
  auto again = supporting_window(display, *named);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return again == named;
}

// Openbox on this test's X server for as long as it lives; the other tests run without one.
class WindowManager {
 public:
  WindowManager() {
    gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid_, &error)) {
      failure_ = fmt::format("openbox could not be started ({}); scripts/setup installs it",
                             error->message);
      g_error_free(error);
      pid_ = 0;
    }
  }
  ~WindowManager() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    // Its check window goes with it; the next test must not find a stale announcement.
    spin_until([] { return !window_manager_running(); }, std::chrono::seconds(10));
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  const std::string& failure() const { return failure_; }

 private:
  GPid pid_ = 0;
  std::string failure_;
};

// The real pointer of the X server, on the program's own display connection.
class Pointer {
 public:
  Pointer() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}
  void move_to(Point at) {
    XTestFakeMotionEvent(display_, -1, at.x, at.y, CurrentTime);
    XSync(display_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// Whether the ball page's stage carries the flag (data-pressed, data-dragging).
bool stage_flag(WebKitWebView* view, const std::string& flag) {
  return js(view,
            fmt::format("return document.querySelector('.ball-stage')?.dataset.{} === 'true';",
                        flag)) == true;
}

bool near(Point a, Point b) { return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2; }

struct Drop {
  const char* name;
  Point release;         // where the pointer lets go, screen pixels (the screen is 1280 x 800)
  store::BallEdge edge;  // where the ball docks then
};

void drag_and_drop(const shell::App& app, WebKitWebView* view, const Drop& drop) {
  SCOPED_TRACE(drop.name);
  // The ball stands still at its frame before the press; the pointer on it keeps it from
  // tucking away.
  Pointer pointer;
  std::optional<Point> start;
  ASSERT_TRUE(spin_until([&] {
    start = shown_at(view);
    if (start)
      pointer.move_to({std::clamp(start->x + 44, 1, 1278), std::clamp(start->y + 44, 1, 798)});
    std::optional<windows::Rect> frame = ball::lock_ball(*ball::ball_state(app))->frame;
    return start && frame && start->x == static_cast<int>(frame->x) &&
           start->y == static_cast<int>(frame->y) && stage_flag(view, "hover") &&
           !stage_flag(view, "tucked");
  })) << "the ball did not stand hovered at its frame: shown at "
      << (start ? start->x : -1) << "," << (start ? start->y : -1) << ", hovered "
      << ball::lock_ball(*ball::ball_state(app))->hovered << ", its rect " << [&] {
           auto rect = ball::ball_window_rect(*app.get_window(windows::kBallWindowLabel));
           return rect ? fmt::format("{},{}", rect->x, rect->y) : std::string("none");
         }();
  const Point grip{start->x + 44, start->y + 44};  // the orb's centre
  pointer.move_to(grip);
  pointer.button(true);
  // The page has seen the press before the hand moves on; the first 10 pixels start the drag.
  EXPECT_TRUE(spin_until([&] { return stage_flag(view, "pressed"); }))
      << "the press did not reach the orb";
  pointer.move_to({grip.x + (drop.release.x > grip.x ? 10 : -10), grip.y});
  EXPECT_TRUE(spin_until([&] { return stage_flag(view, "dragging"); })) << "no drag began";
  // Step by step, as a hand moves; at each step the ball comes to stand under the pointer with
  // the grip it was pressed at.
  constexpr int kSteps = 8;
  for (int i = 1; i <= kSteps; ++i) {
    const Point at{grip.x + (drop.release.x - grip.x) * i / kSteps,
                   grip.y + (drop.release.y - grip.y) * i / kSteps};
    pointer.move_to(at);
    const Point wanted{at.x - 44, at.y - 44};
    std::optional<Point> shown;
    EXPECT_TRUE(spin_until([&] {
      shown = shown_at(view);
      return shown && near(*shown, wanted);
    })) << "step "
        << i << ": the ball stands at " << (shown ? shown->x : -1) << "," << (shown ? shown->y : -1)
        << ", the pointer carries it to " << wanted.x << "," << wanted.y;
  }
  pointer.button(false);

  // Dropped where the pointer let go, then docked on the nearest edge of the work area.
  const windows::Rect dropped{static_cast<double>(drop.release.x - 44),
                              static_cast<double>(drop.release.y - 44), 88, 88};
  auto window = app.get_window(windows::kBallWindowLabel);
  ASSERT_TRUE(window.has_value());
  auto area = windows::pick_monitor_for_rect(dropped, windows::list_monitor_rects(*window));
  ASSERT_TRUE(area.has_value());
  const windows::EdgeSnap wanted = windows::nearest_edge(dropped, *area);
  ASSERT_EQ(wanted.edge, drop.edge) << "the case's drop point is not where it means to be";
  std::optional<windows::Rect> frame;
  std::optional<store::BallEdge> edge;
  ASSERT_TRUE(spin_until([&] {
    auto ball = ball::lock_ball(*ball::ball_state(app));
    frame = ball->frame;
    edge = ball->edge;
    return !ball->drag_origin && edge == drop.edge && frame &&
           near({static_cast<int>(frame->x), static_cast<int>(frame->y)},
                {static_cast<int>(wanted.rect.x), static_cast<int>(wanted.rect.y)});
  })) << "docked at "
      << (frame ? frame->x : -1) << "," << (frame ? frame->y : -1) << ", the drop point docks at "
      << wanted.rect.x << "," << wanted.rect.y;
  std::optional<Point> shown;
  EXPECT_TRUE(spin_until([&] {
    shown = shown_at(view);
    return shown && shown->x == static_cast<int>(frame->x) &&
           shown->y == static_cast<int>(frame->y);
  })) << "the window did not reach its frame";
}

// The press a drag measures from: kept while the primary button is held on the window's view,
// gone with its release.
TEST(BallDrag, TheRealBackendKnowsWhereThePrimaryButtonWentDownWhileItIsHeld) {
  GuiApp gui({{"/index.html", {"text/html; charset=utf-8", "<!doctype html><p>press</p>"}}});
  shell::WindowOptions options;
  options.width = 200;
  options.height = 200;
  options.decorations = false;
  options.position = shell::PhysicalPosition{300, 200};
  gui.open("pressed", "index.html", {}, options);
  shell::GtkBackend& backend = gui.backend();
  ASSERT_TRUE(spin_until([&] {
    return backend.outer_position("pressed").value_or(shell::PhysicalPosition{}) ==
           shell::PhysicalPosition{300, 200};
  }));
  Pointer pointer;
  pointer.move_to({350, 260});
  EXPECT_TRUE(spin_until([&] {
    return backend.cursor_position().value_or(shell::PhysicalPosition{}) ==
           shell::PhysicalPosition{350, 260};
  }));
  EXPECT_FALSE(backend.held_press_position("pressed").has_value()) << "nothing pressed yet";

  pointer.button(true);
  EXPECT_TRUE(spin_until([&] { return backend.held_press_position("pressed").has_value(); }))
      << "the press was not seen";
  pointer.move_to({420, 330});
  EXPECT_TRUE(spin_until([&] {
    return backend.cursor_position().value_or(shell::PhysicalPosition{}) ==
           shell::PhysicalPosition{420, 330};
  }));
  EXPECT_EQ(backend.held_press_position("pressed").value_or(shell::PhysicalPosition{}),
            (shell::PhysicalPosition{350, 260}));
  pointer.button(false);
  EXPECT_TRUE(spin_until([&] { return !backend.held_press_position("pressed").has_value(); }))
      << "the release did not end the press";
}

// Drags the ball of the running program to each edge in turn.
void drag_to_each_edge() {
  clear_program_folders();
  const std::filesystem::path stored = *platform::app_data_dir();
  std::filesystem::create_directories(stored);
  diver::testing::write_file(stored / "desktop-state.json", R"({"lastMode": "app"})");

  const Drop drops[] = {
      {"to the left edge, low", {30, 400}, store::BallEdge::Left},
      {"to the top edge", {700, 30}, store::BallEdge::Top},
      {"to the bottom edge", {500, 770}, store::BallEdge::Bottom},
      {"back to the right edge", {1250, 300}, store::BallEdge::Right},
  };
  // Away from where the new ball appears (the last drop left it there): the ball is hovered only
  // once the page listens.
  Pointer().move_to({640, 790});
  bool drove = false;
  const int code = run_program_and_drive(
      fmt::format("diver-ball-drag-test-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        WebKitWebView* view = nullptr;
        ASSERT_TRUE(spin_until(
            [&] {
              view = backend.web_view("ball");
              return view != nullptr && backend.has_window("main");
            },
            std::chrono::seconds(60)))
            << "the ball window was not created";
        ASSERT_TRUE(spin_until(
            [&] {
              return js(view, "return document.querySelector('.ball-orb') !== null;") == true;
            },
            std::chrono::seconds(60)))
            << "the ball page did not render";
        ASSERT_TRUE(main_thread::minimize_to_ball_job(app).has_value());
        for (const Drop& drop : drops) drag_and_drop(app, view, drop);
      },
      &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

TEST(BallDrag, TheBallFollowsThePointerUnderAWindowManagerAndDocksWhereItWasDropped) {
  WindowManager manager;
  ASSERT_TRUE(manager.failure().empty()) << manager.failure();
  ASSERT_TRUE(spin_until(window_manager_running, std::chrono::seconds(30)))
      << "openbox did not take the screen";
  drag_to_each_edge();
}

// A bare X server carries out each move at once.
TEST(BallDrag, TheBallFollowsThePointerWithoutAWindowManagerAndDocksWhereItWasDropped) {
  ASSERT_FALSE(window_manager_running()) << "a window manager is still on the screen";
  drag_to_each_edge();
}

}  // namespace
}  // namespace diver::gui_test
