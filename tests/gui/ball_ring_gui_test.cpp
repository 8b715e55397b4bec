// The floating ball in the running program, on the real backend: with the main window sent
// behind the ball in app mode, the ball shows and its page follows `ball://state`; a real
// pointer click on the orb opens the quick-action ring in window `ball-menu` beside the ball,
// fanned out away from the screen edge, and the ring page is told through `ball://menu`.
//
// The program runs in this process (its whole start sequence, on a GtkBackend the test keeps),
// so that the test can read the pages; the steps run inside the program's own event loop.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ball/state.h"
#include "gui_app.h"
#include "lib/run.h"
#include "logging/log.h"
#include "main_thread/jobs.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// Where the X server shows a window's web view, in screen pixels.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

std::optional<ScreenRect> shown_rect(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!gtk_widget_get_mapped(top)) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(top);
  ScreenRect rect;
  gdk_window_get_origin(window, &rect.x, &rect.y);
  rect.width = gdk_window_get_width(window);
  rect.height = gdk_window_get_height(window);
  return rect;
}

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// The orb as the ball page renders it: the flags of its stage (null when unset) and the orb's
// expanded state.
constexpr const char* kBallView = R"(
  const stage = document.querySelector('.ball-stage');
  const orb = document.querySelector('.ball-orb');
  if (!stage || !orb) return null;
  return {edge: stage.dataset.edge ?? null, hover: stage.dataset.hover ?? null,
          tucked: stage.dataset.tucked ?? null, menuOpen: stage.dataset.menuOpen ?? null,
          expanded: orb.getAttribute('aria-expanded')};)";

// The ring as its page renders it, and the `ball://menu` payloads a listener of the test heard.
constexpr const char* kRingView = R"(
  const ring = document.querySelector('.ring');
  if (!ring) return null;
  return {phase: ring.dataset.phase, direction: ring.dataset.direction,
          enabledItems: document.querySelectorAll('.ring-item:not([disabled])').length,
          heard: window.__menus ?? null};)";

struct Case {
  const char* name;
  const char* desktop_state;  // desktop-state.json
  std::string edge;           // where the ball docks
  std::string direction;      // where the ring fans out: towards the middle of the screen
};

// Runs on the program's event loop once it is ready.
void drive(const shell::App& app, shell::GtkBackend& backend, const Case& c) {
  WebKitWebView* ball_view = nullptr;
  WebKitWebView* ring_view = nullptr;
  ASSERT_TRUE(spin_until(
      [&] {
        ball_view = backend.web_view("ball");
        ring_view = backend.web_view("ball-menu");
        return ball_view != nullptr && ring_view != nullptr && backend.has_window("main");
      },
      std::chrono::seconds(60)))
      << "the ball windows were not created";
  ASSERT_TRUE(
      spin_until([&] { return js(ball_view, kBallView).is_object(); }, std::chrono::seconds(60)))
      << "the ball page did not render";
  ASSERT_TRUE(
      spin_until([&] { return js(ring_view, kRingView).is_object(); }, std::chrono::seconds(60)))
      << "the ring page did not render";
  js(ring_view, R"(
      window.__menus = [];
      await window.bridge.listen('ball://menu', (e) => window.__menus.push(e.payload));
      return null;)");

  // The main window stands in app mode; the ball only replaces it once it is sent away.
  EXPECT_TRUE(backend.is_visible("main").value_or(false));
  EXPECT_FALSE(backend.is_visible("ball").value_or(true));
  EXPECT_FALSE(backend.is_visible("ball-menu").value_or(true));
  ASSERT_TRUE(main_thread::minimize_to_ball_job(app).has_value());
  std::optional<ScreenRect> ball;
  ASSERT_TRUE(spin_until([&] {
    ball = shown_rect(ball_view);
    return ball.has_value();
  })) << "the ball did not show";
  EXPECT_FALSE(backend.is_visible("main").value_or(true));

  // The pointer on the part of the ball that is on screen (it may have slid half beyond its
  // edge meanwhile): the ball comes back to its frame and its page shows it hovered, a state
  // only `ball://state` brings.
  auto monitor = backend.current_monitor("ball");
  ASSERT_TRUE(monitor.has_value() && monitor->has_value());
  ASSERT_EQ((*monitor)->scale_factor, 1.0);  // screen and window pixels alike
  const int screen_width = static_cast<int>((*monitor)->size.width);
  // The window may still be on its way to its stored frame when it first shows, so the pointer
  // is aimed again at wherever the ball stands until the ball reports it.
  const auto aim_at_ball = [&] {
    const int left = std::max(ball->x, 0);
    const int right = std::min(ball->x + ball->width, screen_width);
    return xdotool(fmt::format("mousemove {} {}", (left + right) / 2, ball->centre_y()));
  };
  ASSERT_TRUE(aim_at_ball());
  std::optional<windows::Rect> frame = ball::lock_ball(*ball::ball_state(app))->frame;
  ASSERT_TRUE(frame.has_value());
  json orb;
  auto aimed = std::chrono::steady_clock::now();
  ASSERT_TRUE(spin_until([&] {
    orb = js(ball_view, kBallView);
    ball = shown_rect(ball_view);
    if (orb.is_object() && orb["hover"] == "true" && orb["tucked"].is_null() && ball &&
        ball->x == static_cast<int>(frame->x) && ball->y == static_cast<int>(frame->y))
      return true;
    if (ball && std::chrono::steady_clock::now() - aimed > std::chrono::milliseconds(500)) {
      aim_at_ball();
      aimed = std::chrono::steady_clock::now();
    }
    return false;
  })) << orb.dump();
  EXPECT_EQ(orb["edge"], c.edge);
  EXPECT_TRUE(orb["menuOpen"].is_null());
  EXPECT_EQ(orb["expanded"], "false");
  EXPECT_TRUE(js(ring_view, kRingView)["heard"].empty()) << "a menu event before the click";

  // A real click on the orb, with no window manager running.
  ASSERT_TRUE(xdotool(fmt::format("mousemove {} {} click 1", ball->centre_x(), ball->centre_y())));

  std::optional<ScreenRect> shown;
  json ring;
  ASSERT_TRUE(spin_until([&] {
    shown = shown_rect(ring_view);
    ring = js(ring_view, kRingView);
    return shown && backend.is_visible("ball-menu").value_or(false) && ring.is_object() &&
           !ring["heard"].empty() && ring["phase"] == "open";
  })) << "the ring did not open: "
      << ring.dump();

  // The page was told once, with where the orb lies inside the ring window.
  ASSERT_EQ(ring["heard"].size(), 1u) << ring.dump();
  const json& payload = ring["heard"][0];
  EXPECT_EQ(payload["open"], true);
  EXPECT_EQ(payload["direction"], c.direction);
  EXPECT_EQ(payload["orbX"], ball->centre_x() - shown->x);
  EXPECT_EQ(payload["orbY"], ball->centre_y() - shown->y);
  EXPECT_EQ(payload["width"], shown->width);
  EXPECT_EQ(payload["height"], shown->height);
  EXPECT_EQ(ring["direction"], c.direction);
  EXPECT_GT(ring["enabledItems"], 0);

  // Beside the ball, level with it, sharing the ball's edge and reaching towards the middle.
  EXPECT_EQ(shown->centre_y(), ball->centre_y());
  EXPECT_GT(shown->width, ball->width);
  if (c.direction == "left") {
    EXPECT_EQ(shown->x + shown->width, ball->x + ball->width);
  } else {
    EXPECT_EQ(shown->x, ball->x);
  }
  EXPECT_GE(shown->x, 0);
  EXPECT_LE(shown->x + shown->width, screen_width);

  // The ball page hears of the open ring.
  EXPECT_TRUE(spin_until([&] {
    orb = js(ball_view, kBallView);
    return orb.is_object() && orb["menuOpen"] == "true";
  })) << orb.dump();
  EXPECT_EQ(orb["expanded"], "true");
}

TEST(BallRing, AClickOnTheBallOpensTheRingBesideItAwayFromTheEdge) {
  const Case cases[] = {
      {"docked right by default", R"({"lastMode": "app"})", "right", "left"},
      {"docked left", R"({"lastMode": "app", "ball": {"frame": {"x": 0, "y": 200, "width": 88,
          "height": 88}, "edge": "left"}})",
       "left", "right"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each start finds only its own stored state.
    clear_program_folders();
    const std::filesystem::path stored = *platform::app_data_dir();
    std::filesystem::create_directories(stored);
    diver::testing::write_file(stored / "desktop-state.json", c.desktop_state);

    bool drove = false;
    const int code = run_program_and_drive(
        fmt::format("diver-ball-ring-test-{}-{}", ::getpid(), run++),
        [&](const shell::App& app, shell::GtkBackend& backend) { drive(app, backend, c); }, &drove);
    EXPECT_TRUE(drove) << "the program ended before the test ran";
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace diver::gui_test
