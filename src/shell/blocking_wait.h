// Waiting on a runtime thread without costing the runtime a worker (see runtime.h).
//
// Every wait a task may make (a one-shot value, a lock, a network poll, the main thread) runs
// inside `block_in_place`. On a worker of a runtime it marks the worker as blocked for as long as
// the wait lasts, and the worker pool starts a compensating worker when work is queued and no
// worker is free; on any other thread it only runs the wait.
#pragma once

#include <mutex>
#include <utility>

namespace diver::shell {

// Marks the calling worker as blocked from construction to destruction. Nested scopes count
// once. Cheap off the workers (one thread-local read).
class BlockingWait {
 public:
  BlockingWait();
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

 private:
  void* pool_ = nullptr;  // the worker pool told of the wait; none when nothing was marked
};

// Runs `wait` (something that blocks the thread until another thread acts) as a managed wait.
template <class F>
decltype(auto) block_in_place(F&& wait) {
  BlockingWait scope;
  return std::forward<F>(wait)();
}

// A mutex for tasks: a lock that has to wait does so as a managed wait, so a task queued behind
// another task's lock (the portal session, the one file operation) holds no worker the pool
// needs. Meets the standard Lockable requirements (lock_guard, unique_lock).
class TaskMutex {
 public:
  void lock() {
    if (mutex_.try_lock()) return;
    block_in_place([this] { mutex_.lock(); });
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace diver::shell
