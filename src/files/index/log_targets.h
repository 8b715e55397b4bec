// Log targets of the file index.
#pragma once

#include <string_view>

#include "logging/targets.h"

namespace diver::files {

inline constexpr std::string_view kCommandsTarget = log::kFilesCommandsTarget;
using log::kJournalTarget;
using log::kWatcherTarget;

}  // namespace diver::files
