// Command dispatcher of the `zuvevu` plugin.
#pragma once

#include "shell/app.h"

namespace diver::zuvevu {

// Takes the zuvevu commands it knows; false for any other name.
bool dispatch_zuvevu_command(diver::shell::Invocation& invocation);

}  // namespace diver::zuvevu
