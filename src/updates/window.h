// The update window: a small fixed-size dialog labelled "update" showing the embedded update
// page. Opening it while it exists reloads the page so it reads the state afresh; it cannot be
// closed while an installation runs (from its download to its outcome).
#pragma once

#include <optional>
#include <string_view>

#include "shell/app.h"

namespace diver::updates {

inline constexpr std::string_view kUpdateWindowLabel = "update";

// Brings the update window forward, creating it when it does not exist.
void open_update_window(const shell::App& app);

// Unminimises, shows and focuses the update window; none when there is none.
std::optional<shell::Window> focus_update_window(const shell::App& app);

// The close-request rule of the update window.
void on_update_window_event(const shell::Window& window, const shell::WindowEvent& event,
                            shell::CloseRequestApi* close);

// Shows and focuses the window once its page has loaded.
void show_on_page_loaded(const shell::Window& window);

// Downloads that the page starts are refused.
bool refuse_page_downloads(const shell::Window& window, const std::string& url);

}  // namespace diver::updates
