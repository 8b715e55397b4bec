// Waiting on a runtime thread without costing the runtime a worker (see runtime.h), and ending
// the wait when the program ends.
//
// Every wait a task may make (a one-shot value, a lock, a network poll, the main thread) runs
// inside `block_in_place`. On a worker of a runtime it marks the worker as blocked for as long as
// the wait lasts, and the worker pool starts a compensating worker when work is queued and no
// worker is free; on any other thread it only runs the wait.
//
// The runtime's stop (Runtime::request_stop) ends the waits made through this header and
// oneshot.h: a one-shot wait answers none (`stopped()` tells it from a sender that went away),
// `TaskMutex::lock_unless_stopped` answers false, a wait of its own kind (a poll on sockets)
// uses `block_in_place_until_stop`. Which stop a thread's waits follow is `current_stop_token()`:
// the runtime's on its pool threads, the one a `StopTokenScope` sets on a thread of its own, and
// one that never stops elsewhere (the main thread, tests).
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

namespace diver::shell {

// The stop that the calling thread's waits follow (see above).
std::stop_token current_stop_token();

// Makes `token` the calling thread's stop for as long as the scope lasts. A thread of its own
// that a task starts takes the task's token (`current_stop_token()`, captured when it starts);
// cleanup after the stop that must still wait for its own blocking work (removing a staging
// folder) waits in a scope with an empty token.
class StopTokenScope {
 public:
  explicit StopTokenScope(std::stop_token token);
  ~StopTokenScope();
  StopTokenScope(const StopTokenScope&) = delete;
  StopTokenScope& operator=(const StopTokenScope&) = delete;

 private:
  std::stop_token outer_;
};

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

// A managed wait that is no condition variable of this header (a poll on sockets, the portal
// client's transfer loop): `wake` is registered with the calling thread's stop for as long as
// `wait` runs, and is called once when the stop is requested (at once, before `wait`, when it
// already was). `wake` runs on the thread that requests the stop: it must neither block nor take
// a lock the waiting thread may hold while this returns (curl_multi_wakeup or a write to a wake
// pipe, not a notify under the waiter's mutex). `wait` looks at `current_stop_token()` each time
// it wakes and returns once it is stopped:
//
//   block_in_place_until_stop([multi] { curl_multi_wakeup(multi); }, [&] {
//     while (running && !current_stop_token().stop_requested()) curl_multi_poll(multi, …);
//   });
template <class Wake, class Wait>
decltype(auto) block_in_place_until_stop(Wake&& wake, Wait&& wait) {
  BlockingWait scope;
  std::stop_callback<std::decay_t<Wake>> on_stop(current_stop_token(), std::forward<Wake>(wake));
  return std::forward<Wait>(wait)();
}

// A mutex for tasks: a lock that has to wait does so as a managed wait, so a task queued behind
// another task's lock (the portal session, the one file operation) holds no worker the pool
// needs. Meets the standard Lockable requirements (lock_guard, unique_lock); `lock` always takes
// the lock, `lock_unless_stopped` gives up at the stop.
class TaskMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    if (held_) block_in_place([&] { released_.wait(guard, [&] { return !held_; }); });
    held_ = true;
  }
  // Takes the lock, or answers false (the lock not held) when the calling thread's stop comes
  // first.
  [[nodiscard]] bool lock_unless_stopped() {
    std::unique_lock guard(mutex_);
    if (held_ && !block_in_place([&] {
          return released_.wait(guard, current_stop_token(), [&] { return !held_; });
        }))
      return false;
    held_ = true;
    return true;
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any released_;
  bool held_ = false;
};

// Blocking file-system work on a worker outside a managed wait holds the worker for as long as
// the disk or the mount takes. The file-system seam calls this before each system call: on such
// a worker it reports `what` to the handler (a debug build aborts with the message by default; a
// release build checks nothing until a handler is set). Off the workers and inside waits it
// costs one thread-local read.
void check_blocking_io(std::string_view what);
// Whether the calling thread is a worker of a runtime outside any managed wait.
bool on_worker_outside_wait();
// Replaces the handler (tests record what was reported); none restores the default.
using BlockingIoHandler = void (*)(std::string_view what);
void set_blocking_io_handler(BlockingIoHandler handler);

}  // namespace diver::shell
