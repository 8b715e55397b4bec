// The file-manager window "files": opens the file index on first use, then brings an existing
// window to the front or creates one on /files.html, telling a new page its first folder in the
// query (`path`, form-encoded).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace diver::files {

inline constexpr std::string_view kFileManagerGone = "file manager window is gone";
inline constexpr std::string_view kInvalidPath = "invalid path";

// "files.html", or "files.html?path=<form-encoded trimmed path>"; "invalid path" for a path
// over 4096 bytes or with a control character.
[[nodiscard]] std::expected<std::string, std::string> file_manager_url(
    const std::optional<std::string>& path);

// The window "files" when it exists, unminimized, shown and focused (failures ignored).
std::optional<shell::Window> find_file_manager_window(const shell::App& app);

// Runs on a runtime worker (or the main thread in tests); the index opens on the blocking pool,
// and the window does not wait for that opening to end (the index commands do).
[[nodiscard]] std::expected<void, std::string> open_file_manager(
    const shell::App& app, const std::optional<std::string>& path);

}  // namespace diver::files
