// The display text of the ball's registered global shortcut, none until one is registered.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace diver::shell {
class App;
}

namespace diver::shortcut {

struct ActiveShortcut {
  static constexpr std::string_view kTypeName =
      "zuvevu_ravud_desktop_lib::shortcut::ActiveShortcut";
  std::mutex mutex;
  std::optional<std::string> label;
};

// The stored text; none when the state is not registered or holds nothing.
std::optional<std::string> read_active_shortcut(const shell::App& app);

// Replaces the stored text. Nothing when the state is not registered.
void store_active_shortcut(const shell::App& app, std::string label);

}  // namespace diver::shortcut
