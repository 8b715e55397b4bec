// The folders the program writes to (data, config, logs), checked before anything else starts.
//
// A folder that cannot be written (a read-only home, a file in the way) would otherwise surface
// late and far from its cause: as criticals of other libraries and a fatal report that names no
// folder. The check creates each folder with its parents and proves that a file can be made in
// it, so the start can stop at once and say which folder failed and why.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace diver::lib {

// The exit code of a start that stopped because a folder could not be written (EX_CANTCREAT).
inline constexpr int kExitFolderNotWritable = 73;

struct AppFolder {
  std::string role;                           // "data", "config", "log"
  std::optional<std::filesystem::path> path;  // none: not resolvable, left to its user
};

struct FolderProblem {
  std::string role;
  std::filesystem::path path;
  std::string reason;  // the system's text
};

// The program's data, config and log folders as this machine resolves them.
std::vector<AppFolder> app_folders();

// Creates each folder with its parents and makes and removes a file in it; the first that fails.
[[nodiscard]] std::expected<void, FolderProblem> check_writable(
    const std::vector<AppFolder>& folders);

// "the <role> folder <path> cannot be written: <reason>".
std::string describe(const FolderProblem& problem);

}  // namespace diver::lib
