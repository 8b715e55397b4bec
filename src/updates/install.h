// Installing a release: the package is streamed to a hidden sibling of the running executable,
// its signature checked, flushed, made executable and renamed over the executable; then the
// program starts again with its arguments. Each step is reported to the update window through
// "update://phase" and "update://progress"; a failure leaves its German text in `Updates`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "updates/release.h"

namespace diver::updates {

enum class UpdatePhase { Downloading, Installing, Restarting, Error };

void emit_update_phase(const shell::App& app, UpdatePhase phase,
                       const std::optional<std::string>& message);
void emit_update_progress(const shell::App& app, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total);

// The installation task, on a clone of the pending release; `installing` is already set.
void install_update(const shell::App& app, const Release& release);

// Where the package is written: a hidden sibling of `executable`, so that the final rename
// stays on one file system.
[[nodiscard]] std::filesystem::path staging_sibling(const std::filesystem::path& executable);

// Whether a package starting with `head` is an ELF executable for the machine and word size
// this program was built for; anything else (an installer of another platform, a script, an
// ELF of another architecture, too few bytes) would leave no runnable program in its place.
[[nodiscard]] bool is_program_for_this_machine(std::string_view head);

// Removes the packages of earlier attempts (other process ids) that were left beside
// `executable` when their process died mid-download.
void remove_earlier_packages(const std::filesystem::path& executable);

// The running executable's path as the process started (read once).
[[nodiscard]] const std::filesystem::path& running_executable();

// The program's restart: the event loop ends (which releases the single-instance guard), and
// the process then executes `executable` again with its own arguments.
void request_restart(const shell::App& app, std::filesystem::path executable);
// Called once the event loop has ended: replaces the process when a restart was requested.
// Returns only when none was, or the new program could not be started.
void restart_if_requested();

}  // namespace diver::updates
