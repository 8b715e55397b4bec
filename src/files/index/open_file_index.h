// Opens the file index once per process: records the application's own folders, opens and
// migrates files.sqlite, manages FileWatcher, NativeJournalManager and, last, FileDatabase, and
// starts the restore of the index roots in the background. Later calls return at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"

namespace diver::files::index {

// Blocking; runs on the blocking pool. Failure: "Could not open the file index: <reason>".
[[nodiscard]] std::expected<void, std::string> open_file_index(const shell::App& app);

// The application's own folders (data, then config), set once by the first opening; empty
// before.
std::vector<std::filesystem::path> app_own_folders();

}  // namespace diver::files::index
