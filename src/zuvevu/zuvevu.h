// The portal account's shared state: how the portal client is set up, the client itself (built
// on first use) and the registry of running transfers.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace diver::zuvevu {

struct PortalClient;
struct PortalSetup;

struct Zuvevu {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::zuvevu::Zuvevu";
  std::mutex mutex;
  // None: the compiled-in portal, libcurl and the Secret Service.
  std::shared_ptr<const PortalSetup> setup;
  std::shared_ptr<PortalClient> client;
  // Transfer id → its cancel request.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> transfers;
};

}  // namespace diver::zuvevu
