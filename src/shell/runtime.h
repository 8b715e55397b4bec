// The asynchronous runtime: a worker pool for command tasks, a separate pool for blocking work
// (file system, database, credential store) and timers.
//
// Command tasks may wait on the main thread (through one-shot channels), so they never run on
// the main thread themselves; long blocking work goes to the blocking pool so that it cannot
// starve the workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shell/oneshot.h"

namespace diver::shell {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t blocking = 8;
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` on the worker pool. A panic or exception inside it is reported and ends only
  // that task. False once the runtime is shut down.
  bool spawn(std::function<void()> task);

  // Queues `task` on the blocking pool.
  bool spawn_blocking(std::function<void()> task);

  // Runs `work` on the blocking pool and waits for its value; none when the runtime shut down
  // (or the work panicked) before a value came back.
  template <class F>
  auto run_blocking(F work) -> std::optional<decltype(work())> {
    using T = decltype(work());
    auto [tx, rx] = make_oneshot<T>();
    auto sender = std::make_shared<OneShotSender<T>>(std::move(tx));
    if (!spawn_blocking([sender, work = std::move(work)]() mutable { sender->send(work()); }))
      return std::nullopt;
    return rx.wait();
  }

  class Timer;
  // Calls `fn` on a worker after `delay`, unless the returned timer is cancelled first.
  std::shared_ptr<Timer> after(std::chrono::nanoseconds delay, std::function<void()> fn);

  // Stops taking work, lets running tasks finish and joins every thread. Queued tasks that did
  // not start are dropped.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Runtime::Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};

}  // namespace diver::shell
