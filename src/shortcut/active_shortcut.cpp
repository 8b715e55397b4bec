/*
 * Reads and replaces the shortcut label kept in the app's state. Both functions look the state up
 * on each call and hold its mutex while they copy or move the text.
 */
#include "shortcut/active_shortcut.h"

#include "shell/app.h"

namespace diver::shortcut {

std::optional<std::string> read_active_shortcut(const shell::App& app) {
  auto state = app.try_state<ActiveShortcut>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  return state->label;
}

void store_active_shortcut(const shell::App& app, std::string label) {
  auto state = app.try_state<ActiveShortcut>();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->label = std::move(label);
}

}  // namespace diver::shortcut
