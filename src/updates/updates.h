// The update flow's shared state: the pending release, the dismissed version, the outcome to
// report, and the flags of a running installation and a running manual check. One mutex guards
// all of it; it is held only for short reads and writes, never across I/O or a window call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updates/release.h"

namespace diver::updates {

struct PendingUpdate {
  updates::Release release;
  updates::ReleaseInfo info;
};

struct CheckStatus {
  enum class Kind { Idle, UpToDate, Failed };
  Kind kind = Kind::UpToDate;
  std::string message;  // the German text for Failed
  bool operator==(const CheckStatus&) const = default;
};

struct Updates {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::updates::Updates";
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
  std::optional<std::string> dismissed_version;
  CheckStatus status;
  bool installing = false;
  bool checking = false;
};

}  // namespace diver::updates
