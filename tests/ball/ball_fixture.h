// A fake application with the ball's states registered and its two windows open, for driving
// the ball's passes and threads through the fake backend and its clock.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ball/shell_link.h"
#include "ball/state.h"
#include "commands/desktop_plugin.h"
#include "mode/mode.h"
#include "shortcut/active_shortcut.h"
#include "store/store.h"
#include "support/fake_app.h"

namespace diver::testing {

class BallFixture {
 public:
  // `store_file`: where desktop-state.json is written (none: nowhere).
  explicit BallFixture(ball::BallRecord record = {}, FakeAppOptions options = {},
                       std::optional<std::filesystem::path> store_file = std::nullopt)
      : fake(std::move(options)) {
    record.last_hover = fake.fake().fake_clock().now();
    ball = std::make_shared<ball::Ball>(std::move(record));
    ball::register_ball(app(), ball);
    app().manage(shortcut);
    app().manage(mode);
    app().manage(std::make_shared<store::Store>(std::move(store_file), store::Stored{}));
  }

  shell::App& app() { return fake.app(); }
  shell::FakeBackend& backend() { return fake.fake(); }
  shell::FakeClock& clock() { return backend().fake_clock(); }

  // An 88 × 88 window at (x, y), shown, not focused.
  shell::Window open_small(const std::string& label, int x, int y, double size = 88) {
    shell::WindowOptions options;
    options.label = label;
    options.url = shell::WebviewUrl::app(label + ".html");
    options.width = size;
    options.height = size;
    options.position = shell::PhysicalPosition{x, y};
    options.focused = false;
    return app().create_window(std::move(options)).value();
  }

  // The `ball://state` payloads sent to `label` so far.
  std::vector<nlohmann::json> states_to(const std::string& label) {
    std::vector<nlohmann::json> out;
    for (const auto& event : backend().events()) {
      if (event.event == ball::kBallStateEvent && event.target == label)
        out.push_back(nlohmann::json::parse(event.payload_json));
    }
    return out;
  }

  // Calls a desktop command from the page in `label`, through the permission tables.
  shell::Reply call(const std::string& label, const std::string& command,
                    const std::string& args_json = "{}") {
    return fake.call(label, "plugin:desktop|" + command, args_json);
  }

  // Calls a desktop command as the dispatcher receives it, past the permission tables, and
  // waits (pumping the loop) for the answer.
  shell::Reply invoke(const std::string& label, const std::string& command,
                      nlohmann::json args = nlohmann::json::object()) {
    auto mutex = std::make_shared<std::mutex>();
    auto got = std::make_shared<std::optional<shell::Reply>>();
    shell::Invocation invocation{
        .command = command,
        .args = std::move(args),
        .webview = shell::Webview(app().core(), label),
        .responder = shell::Responder([mutex, got](shell::Reply reply) {
          std::lock_guard lock(*mutex);
          *got = std::move(reply);
        }),
    };
    if (!commands::desktop_invoke_handler(invocation))
      return std::unexpected("not taken: " + command);
    auto answered = [&] {
      std::lock_guard lock(*mutex);
      return got->has_value();
    };
    if (!backend().pump_until(answered)) return std::unexpected(std::string("no answer"));
    std::lock_guard lock(*mutex);
    return **got;
  }

  // The `ball://menu` payloads sent so far, keys in the order sent.
  std::vector<nlohmann::ordered_json> menu_events() {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& event : backend().events()) {
      if (event.event == ball::kBallMenuEvent && event.target == "ball-menu")
        out.push_back(nlohmann::ordered_json::parse(event.payload_json));
    }
    return out;
  }

  // A channel in place of the motion thread, so that tests read what was sent.
  ball::MotionReceiver take_motion() {
    auto [sender, receiver] = ball::make_motion_channel();
    ball->motion.set(std::move(sender));
    return std::move(receiver);
  }

  FakeApp fake;
  std::shared_ptr<ball::Ball> ball;
  std::shared_ptr<shortcut::ActiveShortcut> shortcut = std::make_shared<shortcut::ActiveShortcut>();
  std::shared_ptr<mode::WindowModeState> mode = std::make_shared<mode::WindowModeState>();
};

// A command's answer as text, its error marked, so that a failed comparison shows it.
inline std::string answer(const shell::Reply& reply) {
  return reply ? *reply : "error: " + reply.error();
}

inline shell::Monitor monitor(int x, int y, unsigned width, unsigned height, int wx, int wy,
                              unsigned wwidth, unsigned wheight, double scale = 1.0) {
  return shell::Monitor{.name = "M",
                        .position = {x, y},
                        .size = {width, height},
                        .work_area_position = {wx, wy},
                        .work_area_size = {wwidth, wheight},
                        .scale_factor = scale};
}

}  // namespace diver::testing
