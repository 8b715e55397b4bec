// The ball's right-click menu: a native menu built afresh on every call, its two check items
// showing the current always-on-top and peek settings, popped up over the ball at the pointer.
// What a picked item does is the application menu handler's business; it receives the item id.
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"
#include "shell/types.h"

namespace diver::ball {

// The eight entries, in order, with the check marks taken from the given settings.
shell::Menu build_ball_context_menu(bool always_on_top, bool peek);

// Main thread. Pops the menu up over `ball` (nothing without that window). Fails with the
// shell's text when the popup fails.
[[nodiscard]] std::expected<void, std::string> ball_context_menu_job(const shell::App& app);

// Its job has no slow-work budget: the popup stays up as long as the user looks at it.
void ball_context_menu_command(shell::Invocation& invocation);

}  // namespace diver::ball
