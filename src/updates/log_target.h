// The log target of the update flow.
#pragma once

#include <string_view>

#include "logging/targets.h"

namespace diver::updates {

using log::kUpdatesTarget;

}  // namespace diver::updates
