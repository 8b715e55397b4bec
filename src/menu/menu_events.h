// What the user does outside the pages: the main window's events (closing it hides it to the
// ball while the ball is in use), the application-wide menu items (zoom, reload, the ball's
// context menu, update checks) and the ball's global shortcut. All run on the main thread.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"

namespace diver::menu {

void on_main_window_event(const shell::Window& window, const shell::WindowEvent& event,
                          shell::CloseRequestApi* close);

void on_menu_event(const shell::App& app, const std::string& item_id);

enum class ShortcutState { Pressed, Released };
// Toggles the main window: brings it forward, or hides it when it is in front and focused.
void on_ball_shortcut(const shell::App& app, ShortcutState state);

// The focused web-view window, else `main`.
std::optional<shell::Window> focused_or_main_window(const shell::App& app);

}  // namespace diver::menu
