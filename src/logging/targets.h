// The targets the program's records are written under, one per module, each defined here once.
// The texts are the ones desktop.log has always shown; tools and tests read them there.
#pragma once

#include <string_view>

namespace diver::log {

inline constexpr std::string_view kLoggingTarget = "zuvevu_ravud_desktop_lib::logging";
inline constexpr std::string_view kRuntimeTarget = "zuvevu_ravud_desktop_lib::runtime";
inline constexpr std::string_view kShellTarget = "zuvevu_ravud_desktop_lib::shell";

// The desktop shell.
inline constexpr std::string_view kMainThreadTarget = "zuvevu_ravud_desktop_lib::main_thread";
inline constexpr std::string_view kWindowsTarget = "zuvevu_ravud_desktop_lib::windows";
inline constexpr std::string_view kModeTarget = "zuvevu_ravud_desktop_lib::mode";
inline constexpr std::string_view kNavigationTarget = "zuvevu_ravud_desktop_lib::navigation";
inline constexpr std::string_view kStoreTarget = "zuvevu_ravud_desktop_lib::store";

// The desktop commands and the ball.
inline constexpr std::string_view kCommandsTarget = "zuvevu_ravud_desktop_lib::commands";
inline constexpr std::string_view kBallTarget = "zuvevu_ravud_desktop_lib::ball";
inline constexpr std::string_view kBallMotionTarget = "zuvevu_ravud_desktop_lib::ball::motion";
inline constexpr std::string_view kShortcutTarget = "zuvevu_ravud_desktop_lib::shortcut";
inline constexpr std::string_view kNotificationsTarget = "zuvevu_ravud_desktop_lib::notifications";
inline constexpr std::string_view kBadgeTarget = "zuvevu_ravud_desktop_lib::badge";

// The file index, the files commands and the file operations.
inline constexpr std::string_view kFilesCommandsTarget =
    "zuvevu_ravud_desktop_lib::files::commands";
inline constexpr std::string_view kWatcherTarget = "zuvevu_ravud_desktop_lib::files::watcher";
inline constexpr std::string_view kJournalTarget = "zuvevu_ravud_desktop_lib::files::journal";
inline constexpr std::string_view kUsnJournalTarget =
    "zuvevu_ravud_desktop_lib::files::journal::usn_journal";
inline constexpr std::string_view kOperationsTarget = "zuvevu_ravud_desktop_lib::files::operations";
inline constexpr std::string_view kCleanupTarget = "zuvevu_ravud_desktop_lib::files::cleanup";

// The portal account.
inline constexpr std::string_view kZuvevuTarget = "zuvevu_ravud_desktop_lib::zuvevu";
inline constexpr std::string_view kApiTarget = "zuvevu_ravud_desktop_lib::zuvevu::api";
inline constexpr std::string_view kSessionTarget = "zuvevu_ravud_desktop_lib::zuvevu::session";
inline constexpr std::string_view kLoopbackTarget = "zuvevu_ravud_desktop_lib::zuvevu::loopback";
inline constexpr std::string_view kTransferTarget = "zuvevu_ravud_desktop_lib::zuvevu::transfer";

// Updates.
inline constexpr std::string_view kUpdatesTarget = "zuvevu_ravud_desktop_lib::updates";

}  // namespace diver::log
