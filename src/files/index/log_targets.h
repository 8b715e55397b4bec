// Log targets of the file index.
#pragma once

#include <string_view>

namespace diver::files {

inline constexpr std::string_view kCommandsTarget = "zuvevu_ravud_desktop_lib::files::commands";
inline constexpr std::string_view kWatcherTarget = "zuvevu_ravud_desktop_lib::files::watcher";
inline constexpr std::string_view kJournalTarget = "zuvevu_ravud_desktop_lib::files::journal";

}  // namespace diver::files
