// Download of one portal file into a local folder. The portal's display name becomes a safe,
// portable file name; a free name is claimed (an empty file made with create-new) before any
// byte is written; the body streams into the hidden sibling ".<id>.part", which replaces the
// claimed file once the body is complete. A failed or cancelled download removes what it made,
// and only that. The finished file is marked with its origin where the file system allows.
//
// The folder is judged where it really is (links resolved), and every claimed name passes the
// write check, so that no portal-chosen name can land in a start-up or credential place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "files/path_safety.h"
#include "zuvevu/error.h"

namespace diver::shell {
class App;
}  // namespace diver::shell

namespace diver::zuvevu {

struct Zuvevu;

inline constexpr std::size_t kSafeNameChars = 180;
inline constexpr std::size_t kSafeExtensionChars = 20;
// The system's 255-byte limit of a name, less room for the free-name counter " (1000)".
inline constexpr std::size_t kSafeNameBytes = 255 - 7;
inline constexpr int kFreeNameCandidates = 1000;
inline constexpr std::size_t kDownloadErrorBodyLimit = 65'536;
inline constexpr const char* kOriginAttribute = "user.xdg.origin.url";

// The display name made into a file name every system accepts (never empty, at most 180
// characters and `kSafeNameBytes` bytes with its extension kept, no reserved device name as its
// stem, no bidirectional controls).
std::string safe_download_name(std::string_view name);

// "local_io" for a local file error (errno), by its kind.
ZuvevuError local_io_error(int error);
// "local_io" with "Die Datei konnte nicht gespeichert werden (<text>).".
ZuvevuError local_io_error(std::string_view text);

ZuvevuError target_folder_missing();

// Claims the first free name of `name`, "name (2).ext", … "name (1000).ext" in the folder open
// as `folder_fd` (at `folder`): creates it empty with create-new and answers the name. A name
// the write check refuses ends the search with "invalid" and the rule's text.
[[nodiscard]] std::expected<std::string, ZuvevuError> reserve_free_name(
    int folder_fd, const std::filesystem::path& folder, const files::ProtectedLocations& rules,
    std::string_view name);

// The whole command after the window guard: {"path": the written file}.
[[nodiscard]] std::expected<nlohmann::ordered_json, ZuvevuError> download_portal_file(
    const std::shared_ptr<Zuvevu>& state, const shell::App& app, std::string_view transfer_id,
    std::string_view organization_id, std::string_view file_id, std::string_view name,
    std::string_view destination_directory);

}  // namespace diver::zuvevu
