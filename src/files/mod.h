// Command dispatcher of the `files` plugin.
#pragma once

#include "shell/app.h"

namespace diver::files {

// Takes the files commands it knows; false for any other name.
bool dispatch_files_command(diver::shell::Invocation& invocation);

}  // namespace diver::files
