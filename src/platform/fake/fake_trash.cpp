/*
 * Answers each hand-over from a table of set failures, with the record and the table under one
 * mutex.
 */
#include "platform/fake/fake_trash.h"

namespace diver::platform {

std::vector<TrashOutcome> FakeTrash::move_to_trash(std::span<const std::filesystem::path> items) {
  std::lock_guard lock(mutex_);
  std::vector<TrashOutcome> outcomes;
  // A failing item does not stop the rest: there is one outcome per item, in the order given.
  for (const auto& item : items) {
    handed_.push_back(item);
    TrashOutcome outcome{item, {}};
    // Paths compare by their text, so `a/../b` misses a failure set for `b`.
    if (auto failure = failures_.find(item); failure != failures_.end())
      outcome.moved = std::unexpected(failure->second);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

void FakeTrash::fail_for(const std::filesystem::path& item, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[item] = std::move(error);
}

std::vector<std::filesystem::path> FakeTrash::handed() const {
  std::lock_guard lock(mutex_);
  return handed_;
}

}  // namespace diver::platform
