// The one process-wide state of moving and copying: the operation lock held by a running move
// or copy for its whole length, and the flags and counters the page polls while it runs.
//
// Flags and counters are atomics, read and set without the lock. A running operation raises
// `completed` and `bytes_copied`, stops when it sees `cancel_requested`, and at its end clears
// `active` and leaves the counters for the page's last poll.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "shell/blocking.h"
#include "shell/blocking_wait.h"

namespace diver::files {

struct FileOperationState {
  // An operation queued behind the running one waits for it as a managed wait, so it holds no
  // worker the other commands need.
  shell::TaskMutex lock;
  std::atomic<bool> active{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<std::uint64_t> completed{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> bytes_copied{0};
  // Set when an operation ended by a panic while it held the lock.
  std::atomic<bool> poisoned{false};
  // The program's end as the running operation sees it: the stop of the runtime whose thread
  // began it. Written by the holder of the lock at its begin, read only by it.
  std::stop_token stop;
};

// The process's state.
FileOperationState& file_operation_state();

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
// What an operation that would begin after the program's end was asked for fails with.
inline constexpr std::string_view kShuttingDown = shell::kShuttingDown;

// The held operation lock. Ending the operation (`finish`, or the guard's end) adds nothing to
// the counters: the caller counts; it clears `active` and releases the lock, in that order.
// A guard dropped while an exception unwinds marks the lock poisoned.
class FileOperation {
 public:
  FileOperation(FileOperation&& other) noexcept;
  FileOperation& operator=(FileOperation&&) = delete;
  FileOperation(const FileOperation&) = delete;
  FileOperation& operator=(const FileOperation&) = delete;
  ~FileOperation();

  FileOperationState& state() const { return *state_; }
  void finish();

 private:
  friend std::expected<FileOperation, std::string> begin_file_operation(FileOperationState&,
                                                                        std::uint64_t);
  FileOperation(FileOperationState& state, std::unique_lock<shell::TaskMutex> lock);
  FileOperationState* state_;
  std::unique_lock<shell::TaskMutex> lock_;
  int uncaught_at_start_;
};

// Waits for the lock; then `active` true, `cancel_requested` false, `completed` 0, `total` set,
// `bytes_copied` 0. Fails with the poisoned-lock text when an earlier holder died inside, and
// with `kShuttingDown` when the program's end came before the operation could begin: a queued
// operation never starts after it.
[[nodiscard]] std::expected<FileOperation, std::string> begin_file_operation(
    FileOperationState& state, std::uint64_t total);

// The next number for a staging item's name: one process-wide counter from 0, shared by every
// operation and never reset, so two staging items of this process never share a name.
std::uint64_t next_staging_number();

// The `file_operation_progress` reply: active, completed, total, bytes_copied, one load each.
nlohmann::ordered_json file_operation_progress(const FileOperationState& state);

// What the running operation's checkpoints look at: the user's cancel, or the program's end,
// which stops it the same way (staging removed, the source untouched).
bool is_cancel_requested(const FileOperationState& state);

// Sets the cancel request, but only while an operation runs, so that a stale request never
// stops a later one.
void cancel_file_operation(FileOperationState& state);

}  // namespace diver::files
