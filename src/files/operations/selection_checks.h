// The checks that the file-operation commands share on what a page sends them: a selection of
// item paths, the folder that receives items, and the single names new items take. Each passes
// or gives the text of the first failure; none changes anything on disk.
//
// Also the small path-text helpers of the operations: the last plain name of a path and the
// joining of a folder text and a name.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_safety.h"

namespace diver::files {

inline constexpr std::string_view kInvalidFileName = "Invalid file name";

// The selection without later duplicates; first occurrences keep their order. Paths compare as
// the machine compares them: exact text here (Foto.JPG and foto.jpg are two files), equal once
// lower-cased in the Windows style.
std::vector<std::string> normalize_source_list(std::span<const std::string> sources,
                                               PathStyle style = kNativePathStyle);

// The path-text rules for each source in order; the first failure's text.
[[nodiscard]] std::expected<void, std::string> validate_source_paths(
    std::span<const std::string> sources);

// The read refusal of key material (~/.ssh, ~/.gnupg) for each source, on its path and on where
// its links lead: what a copy, move or archive takes along it reads. The first failure's text.
[[nodiscard]] std::expected<void, std::string> check_sources_readable(
    std::span<const std::string> sources);

// The path-text rules, then the protected-location rules in mode Modify, for each source.
[[nodiscard]] std::expected<void, std::string> check_sources_movable(
    std::span<const std::string> sources);

// The folder's text rules, then for each source the folder joined with its last name in mode
// Write; a source without a plain last name is passed over.
[[nodiscard]] std::expected<void, std::string> check_planned_destinations(
    std::string_view folder, std::span<const std::string> sources);

// Refuses an empty name, "." and "..", and names holding NUL, '/' or '\'.
[[nodiscard]] std::expected<void, std::string> validate_file_name_component(std::string_view name);

// The final component of a path text when it is a plain name (not a root, "." or "..");
// repeated and trailing separators do not count.
std::optional<std::string> last_normal_component(std::string_view path);

// The folder text and a name with one '/' between them (none added after a trailing one).
std::string join_path_text(std::string_view folder, std::string_view name);

}  // namespace diver::files
