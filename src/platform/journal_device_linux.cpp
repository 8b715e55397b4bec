/*
 * Answers each attempt to open a volume with the unavailable error, unless another device was
 * installed through the one process-wide pointer.
 */
#include <atomic>

#include "platform/journal_device.h"

namespace diver::platform {

namespace {

class UnavailableJournalDevice final : public JournalDevice {
 public:
  std::expected<std::unique_ptr<JournalVolume>, std::string> open_volume(char) override {
    return std::unexpected(std::string(kJournalUnavailable));
  }
};

std::atomic<JournalDevice*> installed{nullptr};

}  // namespace

JournalDevice& system_journal_device() {
  static UnavailableJournalDevice device;
  return device;
}

JournalDevice& journal_device() {
  // Loaded once, so the null test and the dereference use the same pointer.
  JournalDevice* device = installed.load();
  return device != nullptr ? *device : system_journal_device();
}

void set_journal_device_for_testing(JournalDevice* device) { installed.store(device); }

}  // namespace diver::platform
