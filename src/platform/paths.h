// The program's folders on this machine (XDG base directories), named after the identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace diver::platform {

inline constexpr std::string_view kAppIdentifier = "ch.diver.desktop";

// The personal folder: $HOME, else the password database's entry; none when neither is known.
std::optional<std::filesystem::path> home_dir();

// The XDG base folders: the variable when it holds an absolute path, else its default below the
// home folder (~/.config, ~/.local/share); none without a home folder.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();
// The absolute entries of $XDG_CONFIG_DIRS in order; /etc/xdg when there is none.
std::vector<std::filesystem::path> config_dirs();

// $XDG_DATA_HOME/<id> (default ~/.local/share/<id>): desktop-state.json, files.sqlite.
std::optional<std::filesystem::path> app_data_dir();
// $XDG_CONFIG_HOME/<id> (default ~/.config/<id>): .window-state.json.
std::optional<std::filesystem::path> app_config_dir();
// $XDG_STATE_HOME/<id>/logs (default ~/.local/state/<id>/logs): desktop.log.
std::optional<std::filesystem::path> app_log_dir();

}  // namespace diver::platform
