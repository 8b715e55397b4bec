// An app on the fake backend with the states the desktop commands read, and the desktop
// dispatcher called directly, as the shell calls it once the permission tables let a call by.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ball/shell_link.h"
#include "ball/state.h"
#include "commands/desktop_plugin.h"
#include "shortcut/active_shortcut.h"
#include "store/store.h"
#include "support/fake_app.h"

namespace diver::commands_testing {

struct Desk {
  Desk() {
    ball::register_ball(fake.app(), ball);
    fake.app().manage(shortcut);
    fake.app().manage(store);
  }

  struct Outcome {
    bool handled = false;
    std::optional<shell::Reply> reply;  // none: not answered during the call
  };

  // One dispatcher call; the reply as far as it came during the call.
  Outcome invoke(const std::string& label, const std::string& command,
                 nlohmann::json args = nlohmann::json::object()) {
    auto slot = std::make_shared<Slot>();
    Outcome outcome;
    auto invocation = make_invocation(label, command, std::move(args), slot);
    outcome.handled = commands::desktop_invoke_handler(invocation);
    outcome.reply = slot->take();
    return outcome;
  }

  // One dispatcher call, pumping the event loop until the command answers.
  shell::Reply call(const std::string& label, const std::string& command,
                    nlohmann::json args = nlohmann::json::object()) {
    auto slot = std::make_shared<Slot>();
    auto invocation = make_invocation(label, command, std::move(args), slot);
    if (!commands::desktop_invoke_handler(invocation))
      return std::unexpected("not handled: " + command);
    if (!fake.fake().pump_until([&] { return slot->ready(); }))
      return std::unexpected(std::string("no reply within the deadline"));
    return *slot->take();
  }

  // `ball://state` events sent to window `ball`.
  std::size_t ball_broadcasts() {
    std::size_t n = 0;
    for (const auto& event : fake.fake().events())
      if (event.target == "ball" && event.event == ball::kBallStateEvent) ++n;
    return n;
  }

  testing::FakeApp fake;
  std::shared_ptr<ball::Ball> ball = std::make_shared<ball::Ball>(ball::BallRecord{});
  std::shared_ptr<shortcut::ActiveShortcut> shortcut = std::make_shared<shortcut::ActiveShortcut>();
  std::shared_ptr<store::Store> store =
      std::make_shared<store::Store>(std::nullopt, store::Stored{});

 private:
  // Answered from a worker, read on the test thread.
  struct Slot {
    std::mutex mutex;
    std::optional<shell::Reply> reply;
    bool ready() {
      std::lock_guard lock(mutex);
      return reply.has_value();
    }
    std::optional<shell::Reply> take() {
      std::lock_guard lock(mutex);
      return reply;
    }
  };

  shell::Invocation make_invocation(const std::string& label, const std::string& command,
                                    nlohmann::json args, const std::shared_ptr<Slot>& slot) {
    return shell::Invocation{
        .command = command,
        .args = std::move(args),
        .webview = shell::Webview(fake.app().core(), label),
        .responder = shell::Responder([slot](shell::Reply reply) {
          std::lock_guard lock(slot->mutex);
          slot->reply = std::move(reply);
        }),
    };
  }
};

}  // namespace diver::commands_testing
