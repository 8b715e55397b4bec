// The path-safety rules that every path from a page passes before anything touches the file
// system, and that every write, rename, move, delete or open of the file manager and the portal
// transfers passes: the text rules, and the protected-location rules that keep the file manager
// inside the user's folders and mounted volumes, away from system and application folders and
// from places that start programs or hold credentials.
//
// The rules written for Windows path text (drive letters, '\', case folding) take a `PathStyle`;
// this build runs `PathStyle::Posix`. The rule check itself is pure over comparison keys, so
// both styles are tested with their own cases. Every refusal is one of the German texts below.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::files {

enum class PathStyle { Posix, Windows };
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;

// What the caller is about to do with the path.
enum class ProtectionMode {
  Write = 0,   // create or change something at or inside the path
  Modify = 1,  // rename, move or delete the item itself
  Open = 2,    // open the item with the system
};

namespace path_messages {
inline constexpr std::string_view kEmpty = "Der Pfad ist leer.";
inline constexpr std::string_view kTooLong = "Der Pfad ist zu lang.";
inline constexpr std::string_view kInvalidCharacter = "Der Pfad enthält ein ungültiges Zeichen.";
inline constexpr std::string_view kNotAbsolute = "Der Pfad muss vollständig angegeben werden.";
inline constexpr std::string_view kParentComponent = "Der Pfad darf kein „..“ enthalten.";
inline constexpr std::string_view kOutside =
    "Dieser Ort liegt ausserhalb deiner Ordner und Laufwerke. Der Dateimanager ändert dort nichts.";
inline constexpr std::string_view kSystemFolder =
    "Dieser Ordner gehört dem System oder der App und wird nicht verändert.";
inline constexpr std::string_view kStartupOrCredentials =
    "Dieser Ort startet Programme oder enthält Zugangsdaten (Autostart, Shell-Konfiguration, "
    "SSH). Der Dateimanager ändert dort nichts.";
inline constexpr std::string_view kProtectedRoot =
    "Dieser Ordner kann nicht umbenannt, verschoben oder gelöscht werden.";
}  // namespace path_messages

inline constexpr std::size_t kMaxPathBytes = 4096;

// ---- text rules (pure) ------------------------------------------------------------------------

// The text checks of a path from a page, in their fixed order: empty, too long, invalid
// character, not absolute, a ".." component.
[[nodiscard]] std::expected<void, std::string> check_path_text(std::string_view text,
                                                               PathStyle style);

// Absolute in the style's sense: Posix a leading '/'; Windows a drive letter, colon and
// separator, a UNC prefix with server and share, a verbatim or a device prefix.
bool is_absolute_path_text(std::string_view text, PathStyle style);

// The comparison key of a path text. Windows: '/' becomes '\', a verbatim prefix is removed,
// trailing separators go (a drive root keeps its own), the text is lower-cased with the full
// Unicode mapping. Posix: repeated separators and "." components collapse, trailing separators
// go ("/" stays), letter case is kept.
std::string path_compare_key(std::string_view text, PathStyle style);

// True when `key` equals `rule_key` or lies below it (a folder named me2 is not within me).
bool path_is_within(std::string_view key, std::string_view rule_key, PathStyle style);

// ---- the rule set -----------------------------------------------------------------------------

// The rule folders of the four lists as paths, before they become keys.
struct RuleFolders {
  std::vector<std::string> allowed_roots;
  std::vector<std::string> system_folders;
  std::vector<std::string> protected_roots;
  std::vector<std::string> startup_and_credentials;
  // Places whose content is never read or previewed (key material).
  std::vector<std::string> read_refused;
  // The user's volumes mounted inside a system tree (removable media below /run/media): within
  // them only their own rule folders apply, not the tree's.
  std::vector<std::string> user_volumes;
};

// The rule set: the same lists as comparison keys (three keys per rule folder where the disk
// was asked: as written, its protection form, its canonical form).
struct ProtectedLocations {
  std::vector<std::string> allowed_roots;
  std::vector<std::string> system_folders;
  std::vector<std::string> protected_roots;
  std::vector<std::string> startup_and_credentials;
  std::vector<std::string> read_refused;
  PathStyle style = kNativePathStyle;
  std::vector<std::string> user_volumes;
};

// What the rule folders of this machine are made of.
struct LinuxEnvironment {
  std::optional<std::string> home;
  // Desktop, Documents, Downloads, Pictures, Music, Videos, Public, as far as set.
  std::vector<std::string> user_dirs;
  std::vector<std::string> mount_points;
  // The application's own data, config and log folders, once recorded.
  std::vector<std::string> app_folders;
  // The folder of the user's trash ($XDG_DATA_HOME/Trash).
  std::optional<std::string> home_trash;
  // The XDG base folders as set now ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CONFIG_DIRS): the
  // session starts programs from below them wherever they are.
  std::optional<std::string> config_home;
  std::optional<std::string> data_home;
  std::vector<std::string> config_dirs;
  // The top-level entries of "/" whose names begin with "lib" (lib, lib64, …).
  std::vector<std::string> lib_folders;
  unsigned uid = 0;
};
RuleFolders linux_rule_folders(const LinuxEnvironment& environment);

// The Windows rule folders, kept for the Windows style: the profile, the known folders
// Desktop, Documents, Downloads, Pictures, Music, Videos and Public as resolved, the volume
// mount points ("C:\"), the application folders and the roaming application-data folder.
struct WindowsEnvironment {
  std::optional<std::string> profile;
  std::vector<std::string> known_folders;
  std::vector<std::string> volumes;
  std::vector<std::string> app_folders;
  std::optional<std::string> roaming_app_data;
};
RuleFolders windows_rule_folders(const WindowsEnvironment& environment);

// Keys of the folders as written only, without asking the disk.
ProtectedLocations rule_keys_as_written(const RuleFolders& folders, PathStyle style);

// The three keys of each folder, in order: as written, its protection form, its canonical form
// (the folder itself where it cannot be resolved).
std::vector<std::string> prepare_rule_paths(const std::vector<std::string>& folders);

// The machine's environment as it is now, and the rule set built afresh from it.
LinuxEnvironment current_linux_environment();
ProtectedLocations protected_location_rules();

// The protected-location check of a path text (the protection form of the path, as text).
// Beyond the single rules, renaming, moving or deleting a folder that holds a system folder,
// a start-up or credential place or a protected folder is refused: it would take them along.
[[nodiscard]] std::expected<void, std::string> check_protected_location(
    const ProtectedLocations& rules, std::string_view path_text, ProtectionMode mode);

// The check of a path where nothing is yet and something is about to be created (a folder, a
// file, a moved or renamed item): refused when the new item would hold a start-up or
// credential place or a system folder, since what it brings along would land in them (a folder
// holding autostart/x.desktop moved to an absent ~/.config).
[[nodiscard]] std::expected<void, std::string> check_new_item_location(
    const ProtectedLocations& rules, std::string_view path_text);

// Refuses reading below a place of key material (~/.ssh, ~/.gnupg).
[[nodiscard]] std::expected<void, std::string> check_readable_location(
    const ProtectedLocations& rules, std::string_view path_text);

// ---- on the machine ---------------------------------------------------------------------------

// The protection form of a path that may not exist yet: its nearest existing ancestor
// canonicalised, the missing names and the final name appended unresolved.
std::filesystem::path resolve_for_protection_check(const std::filesystem::path& path);

// The text checks in the native style; the path as given.
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_path_text(
    std::string_view text);

// A validated path checked in `mode` against `rules`. In mode Write a path that is itself a
// symbolic link is judged on where the link leads as well, so that no link can carry a write
// into a protected place, and a path where nothing is yet passes `check_new_item_location`.
[[nodiscard]] std::expected<void, std::string> check_path_in_mode(const ProtectedLocations& rules,
                                                                  const std::filesystem::path& path,
                                                                  ProtectionMode mode);

// validate_path_text, then the rules in mode Write / Modify; the path as the caller gave it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_write_target(
    std::string_view text);
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_existing_item(
    std::string_view text);
// validate_path_text, then the read refusal on the path and on where its links lead.
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_readable_path(
    std::string_view text);

// True when the item itself (not followed) is a symbolic link; false when nothing is there.
bool is_symbolic_link(const std::filesystem::path& path);

// The application's own folders, treated as system folders from their recording on. Recorded
// once, when the file index first opens; later calls change nothing.
void record_app_owned_folders(std::vector<std::filesystem::path> folders);
std::vector<std::filesystem::path> app_owned_folders();

}  // namespace diver::files
