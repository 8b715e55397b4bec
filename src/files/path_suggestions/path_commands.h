// The address field's two commands: `resolve_directory_path` turns a typed text into the
// canonical path of an existing folder, `suggest_directory_paths` offers folders while the user
// types, from the file system (the typed folder and its subfolders), the standard folders and
// the folders of the file index. Neither changes anything on disk or in the index.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/path_suggestions/suggestion_list.h"
#include "shell/runtime.h"

namespace diver::files {

namespace folder_messages {
inline constexpr std::string_view kEnterFolderPath = "Bitte einen Ordnerpfad eingeben.";
inline constexpr std::string_view kNotFound = "Der Pfad wurde nicht gefunden: {}";
inline constexpr std::string_view kNotAFolder = "Der Pfad ist kein Ordner: {}";
inline constexpr std::string_view kCannotOpen = "Der Ordner kann nicht geöffnet werden: {}";
inline constexpr std::string_view kResolveTaskFailed = "Failed to resolve directory path: {}";
inline constexpr std::string_view kSuggestTaskFailed = "Failed to read path suggestions: {}";
}  // namespace folder_messages

// The index's folders whose path contains `query` or whose name begins with `leaf`: those whose
// path begins with the query first, then the shorter paths, then by name.
extern const std::string_view kIndexFolderSuggestionSql;

// The blocking parts, on the calling thread.
[[nodiscard]] std::expected<std::string, std::string> resolve_directory_blocking(
    std::string_view path, std::string_view current_path);
// The typed folder itself when it is one, then the matching subfolders in name order.
std::vector<std::string> suggest_directories_blocking(std::string_view query,
                                                      std::string_view current_path);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> index_folder_suggestions(
    db::ConnectionPool& pool, std::string_view query, std::string_view leaf, std::size_t limit);

// The commands' bodies: the file-system work on the runtime's blocking pool.
[[nodiscard]] std::expected<std::string, std::string> resolve_directory_path(
    shell::Runtime& runtime, std::string_view path, std::string_view current_path);
// The reply as a JSON array of {path, name}.
[[nodiscard]] std::expected<std::string, std::string> suggest_directory_paths(
    shell::Runtime& runtime, db::ConnectionPool& pool, std::string_view query,
    std::string_view current_path, std::size_t limit);

}  // namespace diver::files
