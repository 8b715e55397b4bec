// Command dispatcher of the `updates` plugin.
#pragma once

#include "shell/app.h"

namespace diver {

// Takes the updates commands it knows; false for any other name.
bool updates_invoke_handler(shell::Invocation& invocation);

}  // namespace diver
