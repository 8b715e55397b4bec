// The asynchronous runtime: a worker pool for command tasks, a blocking pool for blocking work
// (file system, database, credential store, loopback) and timers.
//
// Waiting never holds a worker. A command task keeps its plain shape (check, run blocking work,
// wait for its value, answer), and every wait it makes goes through one helper,
// `block_in_place` (blocking_wait.h): one-shot waits (a blocking task's value, the main thread's
// answer), `TaskMutex` locks (the portal session, the one file operation), the portal client's
// network poll and the index pool's wait for a connection. While a worker waits there it counts
// as blocked, and the worker pool keeps `workers` unblocked threads: when work is queued and no
// worker is free, it starts a compensating worker (up to `max_threads`). Extra workers end after
// `keep_alive` without work, once the waits that called for them are over. So eight long copies
// or a portal that never answers cannot delay a folder listing: their tasks wait, the pool
// serves the rest.
//
// The blocking pool grows with demand the same way: queued blocking work starts a new thread
// whenever no thread is idle (up to `max_threads`), so short work never queues behind long
// work; the threads beyond `blocking` end after `keep_alive` without work.
//
// Command tasks may wait on the main thread (through one-shot channels), so they never run on
// the main thread themselves.
//
// The program's end: `request_stop` ends every managed wait of the pools' threads at once
// (blocking_wait.h) and tells long work to stop at its next safe point; `shutdown` with a limit
// then joins the threads for that long and names what still runs, which is left to the
// process's end.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/blocking_wait.h"
#include "shell/oneshot.h"

namespace diver::shell {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;        // unblocked worker threads kept for command tasks
    std::size_t blocking = 8;       // blocking threads kept when idle
    std::size_t max_threads = 512;  // of each pool, compensating workers included
    std::chrono::nanoseconds keep_alive = std::chrono::seconds(10);
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` on the worker pool. A panic or exception inside it is reported and ends only
  // that task; while its captures are released, `failed_task_message` names the failure, so
  // that a command's unanswered `Responder` rejects the call with that text. False once the
  // runtime is shut down, or when no thread could be started to run it: the task is dropped
  // unrun and the caller answers for it. `name` (a command's name) names the task when the
  // shutdown has to leave it running.
  [[nodiscard]] bool spawn(std::function<void()> task, std::string name = {});

  // Queues `task` on the blocking pool, as `spawn` does.
  [[nodiscard]] bool spawn_blocking(std::function<void()> task, std::string name = {});

  // Blocking work whose value a task waits for: `start_blocking` (blocking.h).

  class Timer;
  // Calls `fn` on a worker after `delay`, unless the returned timer is cancelled first.
  std::shared_ptr<Timer> after(std::chrono::nanoseconds delay, std::function<void()> fn);

  // What the pools hold right now, for tests and benchmarks.
  struct Counts {
    std::size_t workers = 0;          // worker threads
    std::size_t blocked_workers = 0;  // of them, inside a managed wait
    std::size_t blocking = 0;         // blocking threads
    std::size_t queued = 0;           // tasks of both pools not started yet
  };
  Counts counts() const;

  // The program is ending: asked once, as the first step of `shutdown` (or earlier by the
  // shutdown road). Long work looks at it at its safe points and stops there, leaving nothing
  // half-done; waits that take a token end at once.
  std::stop_token stop_token() const;
  void request_stop();

  // Stops taking work, lets running tasks finish and joins every thread. Queued tasks that did
  // not start are dropped. Asks the stop first.
  void shutdown();
  // The same, giving up after `limit`: the threads still running then are left to the process's
  // end (the runtime's memory with them), and their names come back, each as "<pool thread>
  // (<task name>)" ("worker (copy_items)"); empty when every thread was joined.
  std::vector<std::string> shutdown(std::chrono::nanoseconds limit);
  // Whether a shutdown left threads running: the process should end without running the
  // destructors of what they may still use.
  bool abandoned() const;

 private:
  std::vector<std::string> shutdown_until(
      std::optional<std::chrono::steady_clock::time_point> deadline);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Runtime::Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};

// `current_stop_token()` (blocking_wait.h): the stop of the runtime whose pool thread (worker or
// blocking) calls it; threads of their own capture it when they are started.

// Runs `task` as the pools run their tasks: a panic or exception is reported, and the task's
// captures are released with `failed_task_message` set. For threads of their own that carry
// command calls.
void run_reported(std::function<void()> task);

// While the captures of a task that failed are being released on this thread: the failure's
// message (the panic's text, "(no message)" when it had none). Otherwise none.
std::optional<std::string> failed_task_message();

}  // namespace diver::shell
