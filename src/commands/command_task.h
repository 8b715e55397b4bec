// The task half of a desktop command: the body runs detached on a runtime worker, so the
// dispatcher returns at once, and its answer resolves or rejects the call exactly once.
#pragma once

#include <functional>

#include "shell/app.h"

namespace diver::commands {

// The body's answer: a JSON text, or the error text the page's promise is rejected with.
using CommandBodyFn = std::function<shell::Reply(const shell::Invocation&)>;

// Moves the invocation into a task running `body`. When the runtime no longer takes tasks the
// call is rejected at once with "<command>: the app is shutting down".
void spawn_command_task(shell::Invocation& invocation, CommandBodyFn body);

}  // namespace diver::commands
