// Command dispatcher of the `updates` plugin: `update_state`, `update_dismiss` and
// `update_install`, for window "update" only.
#pragma once

#include <string>

#include "shell/app.h"

namespace diver::updates {

// Takes the updates commands it knows; false for any other name.
bool updates_invoke_handler(shell::Invocation& invocation);

// The `UpdateState` reply of `update_state` as the page receives it.
[[nodiscard]] nlohmann::ordered_json update_state_reply(const shell::App& app);

}  // namespace diver::updates
