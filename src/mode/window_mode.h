// The main window's two modes: sign-in (the default) and app.
#pragma once

#include <optional>
#include <string_view>

namespace diver::mode {

enum class WindowMode { Auth = 0, App = 1 };

// "Auth" / "App", as log lines write them.
std::string_view window_mode_log_text(WindowMode mode);
// "auth" / "app", as desktop-state.json and the `window_mode` command spell them.
std::string_view window_mode_file_text(WindowMode mode);
std::optional<WindowMode> window_mode_from_text(std::string_view text);

}  // namespace diver::mode
