/*
 * Keeps the opened addresses and the set failure under one mutex, and wakes waiting tests through
 * a condition variable after each open.
 */
#include "platform/fake/fake_opener.h"

namespace diver::platform {

std::expected<void, std::string> FakeOpener::open_with_system_handler(std::string_view uri) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is answered, so a failing open also counts towards `wait_for`.
    opened_.emplace_back(uri);
    failure = failure_;
  }
  changed_.notify_all();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

void FakeOpener::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool FakeOpener::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so opens made earlier count as well.
  return changed_.wait_for(lock, timeout, [&] { return opened_.size() >= count; });
}

}  // namespace diver::platform
