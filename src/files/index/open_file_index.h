// Opens the file index once per process: records the application's own folders, opens and
// migrates files.sqlite, manages FileWatcher, NativeJournalManager and, last, FileDatabase, and
// starts the restore of the index roots in the background. Later calls return at once.
//
// The file manager does not wait for the opening: `start_file_index_opening` records the
// folders and leaves the rest to the blocking pool, and the commands that need the index wait
// for that opening with `await_file_index_opening`. Folder listings need no index and answer
// meanwhile. The damage check reads every page of the file (seconds on a large index), so it
// runs after the opening, behind the index commands; damage it finds renews the file in place
// and the restore of the roots, which follows the check, fills it again.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace diver::files::index {

// Blocking; runs on the blocking pool. Failure: "Could not open the file index: <reason>".
[[nodiscard]] std::expected<void, std::string> open_file_index(const shell::App& app);

// Blocking but short; runs on the blocking pool. Records the application's own folders and,
// unless the index is open or an opening runs, starts `open_file_index` as a task of the
// blocking pool without waiting for it; its failure is logged at Error and a later call tries
// again. Failure (nothing started): "Could not open the file index: the application data
// folder could not be resolved".
[[nodiscard]] std::expected<void, std::string> start_file_index_opening(const shell::App& app);

// Whether an opening started by `start_file_index_opening` is still running in `app`.
bool file_index_opening(const shell::App& app);

// Waits until the opening running in `app` has ended (at once when none runs). A managed wait
// (blocking_wait.h): on a worker it holds no thread the pool needs. The failure text of the
// last opening when it failed, so that the commands needing the index can answer with it.
std::optional<std::string> await_file_index_opening(const shell::App& app);

// For tests: runs on the blocking pool at the start of every background opening, before the
// database is opened. Empty: none.
void set_file_index_opening_hook(std::function<void()> hook);

// For tests: runs on the blocking pool once the index is open, before its damage check (which
// runs behind the index commands). Empty: none.
void set_file_index_check_hook(std::function<void()> hook);

// The application's own folders (data, then config), set once by the first opening; empty
// before.
std::vector<std::filesystem::path> app_own_folders();

}  // namespace diver::files::index
