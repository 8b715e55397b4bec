// The thread that writes the watcher's changes into the index ("index-writer").
//
// Events are queued as the watcher reports them and applied in arrival order by this one
// thread, never on the command workers: a burst is gathered for a short window and applied as
// one batch, so ten thousand removals cost one transaction instead of ten thousand tasks
// fighting for the pool. Between batches the write lock is free for the commands. Other work
// that must not interleave with the events (a root's scan started right after its watch) is
// queued as a job and runs between two batches, in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/watcher/directory_watcher.h"

namespace diver::files::watcher {

class ChangeWriter {
 public:
  // Applies one batch; called on the writer's thread. `stopping` turns true when the writer is
  // dropped (a batch waiting to retry gives up then).
  using ApplyBatch =
      std::function<void(std::vector<WatchEvent>& batch, const std::function<bool()>& stopping)>;
  struct Options {
    // How long a batch gathers after its first event.
    std::chrono::milliseconds window = std::chrono::milliseconds(100);
    // The most events in one batch, so one transaction never holds the write lock for long.
    std::size_t max_batch = 2000;
    // The pause after a batch while more is queued: a command's write waiting for the lock
    // (SQLite retries it every few dozen milliseconds) gets its turn within a burst.
    std::chrono::milliseconds yield = std::chrono::milliseconds(25);
  };

  [[nodiscard]] static std::expected<std::shared_ptr<ChangeWriter>, std::string> start(
      ApplyBatch apply, Options options);
  // Stops the thread; queued events that were not applied are dropped (the next start scans).
  ~ChangeWriter();
  ChangeWriter(const ChangeWriter&) = delete;
  ChangeWriter& operator=(const ChangeWriter&) = delete;

  void push(WatchEvent event);
  // Runs `job` on the writer's thread after everything queued before it, and waits for it.
  // False (and `job` not run) when the writer has stopped.
  bool run_in_order(const std::function<void()>& job);
  // The events queued and not yet taken into a batch, in order (a copy).
  [[nodiscard]] std::vector<WatchEvent> queued_events() const;
  struct Shared;

 private:
  explicit ChangeWriter(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace diver::files::watcher
