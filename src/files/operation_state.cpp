/*
 * Lets one move or copy run at a time and publishes its progress through atomics.
 * `begin_file_operation` takes the lock, resets the counters and hands the lock to a guard;
 * `finish` or the guard's end clears `active` and unlocks. Progress and cancel calls touch atomics
 * only, so they answer while an operation holds the lock.
 */
#include "files/operation_state.h"

#include <exception>

#include "shell/blocking.h"
#include "shell/runtime.h"

namespace diver::files {

FileOperationState& file_operation_state() {
  static FileOperationState state;
  return state;
}

FileOperation::FileOperation(FileOperationState& state, std::unique_lock<shell::TaskMutex> lock)
    : state_(&state), lock_(std::move(lock)), uncaught_at_start_(std::uncaught_exceptions()) {}

FileOperation::FileOperation(FileOperation&& other) noexcept
    : state_(other.state_),
      lock_(std::move(other.lock_)),
      uncaught_at_start_(other.uncaught_at_start_) {}

FileOperation::~FileOperation() {
  // A guard that was moved from or already finished owns no lock, so its end neither poisons nor
  // releases anything.
  if (!lock_.owns_lock()) return;
  // Compared with the count at the start, not with zero: a guard begun while one exception already
  // unwinds starts at 1, and only 2 means its own scope failed.
  if (std::uncaught_exceptions() > uncaught_at_start_) state_->poisoned.store(true);
  finish();
}

void FileOperation::finish() {
  if (!lock_.owns_lock()) return;
  // Cleared before the unlock; the other way round, a queued operation could set `active` and then
  // have it cleared here.
  state_->active.store(false);
  lock_.unlock();
}

std::expected<FileOperation, std::string> begin_file_operation(FileOperationState& state,
                                                               std::uint64_t total) {
  std::stop_token stop = shell::current_stop_token();
  if (stop.stop_requested()) return std::unexpected(std::string(kShuttingDown));
  // An operation queued behind the running one gives up at the program's end.
  if (!state.lock.lock_unless_stopped()) return std::unexpected(std::string(kShuttingDown));
  // Adopts the lock already taken, so each early return below releases it and leaves the last
  // counters as they were.
  std::unique_lock lock(state.lock, std::adopt_lock);
  if (state.poisoned.load()) return std::unexpected(std::string(kPoisonedLock));
  // Queued behind an operation that the program's end stopped: this one does not start.
  if (stop.stop_requested()) return std::unexpected(std::string(kShuttingDown));
  state.stop = std::move(stop);
  state.active.store(true);
  state.cancel_requested.store(false);
  state.completed.store(0);
  state.total.store(total);
  state.bytes_copied.store(0);
  return FileOperation(state, std::move(lock));
}

std::uint64_t next_staging_number() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1);
}

nlohmann::ordered_json file_operation_progress(const FileOperationState& state) {
  nlohmann::ordered_json reply;
  reply["active"] = state.active.load();
  reply["completed"] = state.completed.load();
  reply["total"] = state.total.load();
  reply["bytes_copied"] = state.bytes_copied.load();
  return reply;
}

bool is_cancel_requested(const FileOperationState& state) {
  return state.cancel_requested.load() || state.stop.stop_requested();
}

void cancel_file_operation(FileOperationState& state) {
  if (state.active.load()) state.cancel_requested.store(true);
}

}  // namespace diver::files
