// The display text of the ball's registered global shortcut, none until one is registered.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace diver {

struct ActiveShortcut {
  static constexpr std::string_view kTypeName =
      "zuvevu_ravud_desktop_lib::shortcut::ActiveShortcut";
  std::mutex mutex;
  std::optional<std::string> label;
};

}  // namespace diver
