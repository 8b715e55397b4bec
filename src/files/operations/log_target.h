// The log target of the file operations: copy, move, rename, ZIP and saving.
#pragma once

#include <string_view>

namespace diver::files {

inline constexpr std::string_view kOperationsTarget = "zuvevu_ravud_desktop_lib::files::operations";

}  // namespace diver::files
