// The log target of the file operations: copy, move, rename, ZIP and saving.
#pragma once

#include <string_view>

#include "logging/targets.h"

namespace diver::files {

using log::kOperationsTarget;

}  // namespace diver::files
