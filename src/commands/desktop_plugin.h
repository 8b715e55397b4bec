// Command dispatchers of the `desktop` and `bridge` plugins.
#pragma once

#include "shell/app.h"

namespace diver {

// Takes the desktop commands it knows; false for any other name.
bool desktop_invoke_handler(shell::Invocation& invocation);

// `modules` answers "[]": the portal page asks which desktop modules exist, and none does.
bool bridge_invoke_handler(shell::Invocation& invocation);

}  // namespace diver
