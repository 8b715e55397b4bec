// The ball's system-wide shortcut: the stored one first, then two fixed fallbacks; the first
// that registers is shown to the pages as its display label.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcut.h"
#include "shell/app.h"

namespace diver::shortcut {

// The candidates in the order they are tried: the stored text when present (also when empty),
// then "Control+Alt+Space", then "Control+Alt+Shift+Space".
std::vector<std::string> ball_shortcut_candidates(const std::optional<std::string>& stored);

// Registers the first candidate that parses and can be taken, with `pressed` as its handler,
// and stores its display label in `ActiveShortcut`. Logs each refusal at Warn; never fails.
// Main thread.
void register_ball_shortcut(const shell::App& app, platform::GlobalShortcut& facility,
                            std::function<void()> pressed);

// A text in debug form: in double quotes, with quotes, backslashes and control characters
// escaped. Pure.
std::string debug_quoted(std::string_view text);

}  // namespace diver::shortcut
