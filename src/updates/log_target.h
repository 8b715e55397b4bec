// The log target of the update flow.
#pragma once

#include <string_view>

namespace diver::updates {

inline constexpr std::string_view kUpdatesTarget = "zuvevu_ravud_desktop_lib::updates";

}  // namespace diver::updates
