// The portal account's shared state: the portal client (built on first use) and the registry
// of running transfers.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace diver::zuvevu {

struct Zuvevu {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::zuvevu::Zuvevu";
  std::mutex mutex;
  bool client_built = false;
  // Transfer id → its cancel request.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> transfers;
};

}  // namespace diver::zuvevu
