// The unread badge's shared state: the last unread count applied to the main window's icon.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace diver::badge {

struct Badge {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::badge::Badge";
  std::mutex mutex;
  std::optional<std::uint32_t> last_applied;  // none until a count was applied
};

}  // namespace diver::badge
