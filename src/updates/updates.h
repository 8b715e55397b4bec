// The update flow's shared state: the pending release, the last check's outcome and the flags
// of a running installation and a running manual check.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace diver {

struct PendingRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

struct Updates {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::updates::Updates";
  std::mutex mutex;
  std::optional<PendingRelease> pending;
  std::optional<std::string> last_error;  // none: the last check found nothing newer
  bool installing = false;
  bool manual_check_running = false;
};

}  // namespace diver
