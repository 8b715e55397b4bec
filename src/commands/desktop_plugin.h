// Command dispatchers of the `desktop` and `bridge` plugins.
//
// The desktop dispatcher knows the names of its table (desktop_plugin.cpp). The small commands are
// answered inside its call; the others run as tasks that check their window, post their window work
// to the event loop and answer when it is done.
#pragma once

#include "shell/app.h"

namespace diver::commands {

// Takes the desktop commands it knows; false for any other name.
bool desktop_invoke_handler(shell::Invocation& invocation);

// `modules` answers "[]": the portal page asks which desktop modules exist, and none does.
bool bridge_invoke_handler(shell::Invocation& invocation);

}  // namespace diver::commands
