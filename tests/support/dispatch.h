// Calling a plugin's dispatcher directly, as the shell does once the permission tables let a call
// by, and waiting for the answer on the calling thread (for bodies that answer from workers).
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/oneshot.h"

namespace diver::testing {

using Dispatcher = bool (*)(shell::Invocation&);

// Dispatches a call and hands back where its reply arrives, without waiting for it. `handled`
// says whether the dispatcher took the call.
shell::OneShotReceiver<shell::Reply> dispatch_started(Dispatcher dispatcher,
                                                      const std::shared_ptr<shell::AppCore>& core,
                                                      const std::string& label,
                                                      const std::string& command,
                                                      nlohmann::json args, bool* handled = nullptr);

struct Dispatched {
  bool handled = false;
  std::optional<shell::Reply> reply;  // none: not answered within the deadline
};

Dispatched dispatch_and_wait(Dispatcher dispatcher, const std::shared_ptr<shell::AppCore>& core,
                             const std::string& label, const std::string& command,
                             nlohmann::json args = nlohmann::json::object(),
                             std::chrono::seconds deadline = std::chrono::seconds(60));

// "<not handled>", "<no reply>", `resolved_prefix` + the JSON of a resolved reply +
// `resolved_suffix`, or the rejection text.
std::string dispatched_text(const Dispatched& outcome,
                            std::string_view resolved_prefix = "resolved ",
                            std::string_view resolved_suffix = "");

}  // namespace diver::testing
