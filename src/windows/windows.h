// Helpers for the main window that other parts of the program share.
#pragma once

#include <optional>

#include "shell/app.h"

namespace diver {

inline constexpr std::string_view kMainWindowLabel = "main";

// Brings window `main` to the front: unminimize, show, focus, each sent even when an earlier
// one was refused. None when there is no main window.
std::optional<shell::Window> show_main_window(const shell::App& app);

}  // namespace diver
