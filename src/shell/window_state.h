// Window-state persistence: size, position, maximized and full-screen state of the windows the
// filter accepts, kept in one JSON file and restored when such a window is built. Visibility and
// decorations are never kept.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace diver::shell {

struct SavedWindowState {
  PhysicalSize size;
  PhysicalPosition position;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const SavedWindowState&) const = default;
};

struct WindowStateOptions {
  std::filesystem::path file;  // ".window-state.json" in the app's config folder
  std::function<bool(std::string_view label)> filter;
};

// The plugin "window-state": restores on window creation, records moves and resizes, writes the
// file when a kept window closes and when the event loop ends. A file that cannot be read is
// logged and kept beside as ".window-state.json.corrupt".
Plugin window_state_plugin(WindowStateOptions options);

// The file's form: {"<label>": {"width", "height", "x", "y", "maximized", "fullscreen"}}.
// Entries that do not read as a state are skipped; a text that is no such object at all gives
// the reason (`read_window_states`) or no states (`parse_window_states`).
std::map<std::string, SavedWindowState> parse_window_states(std::string_view text);
[[nodiscard]] std::expected<std::map<std::string, SavedWindowState>, std::string>
read_window_states(std::string_view text);
std::string write_window_states(const std::map<std::string, SavedWindowState>& states);

}  // namespace diver::shell
