// Blocking work of a task on a blocking pool, and its value waited for as a managed wait
// (runtime.h), with the runtime's text when the work itself failed as a task (it panicked, or
// the pool dropped it unrun).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/oneshot.h"
#include "shell/runtime.h"

namespace diver::shell {

inline constexpr std::string_view kTaskCancelled = "task was cancelled";
// A wait that the program's end cut short.
inline constexpr std::string_view kShuttingDown = "the app is shutting down";

// The outcome of blocking work: its value, or the task's own failure text.
template <class T>
using TaskResult = std::expected<T, std::string>;

template <class T>
class BlockingTask {
 public:
  explicit BlockingTask(OneShotReceiver<TaskResult<T>> receiver) : receiver_(std::move(receiver)) {}

  TaskResult<T> wait() {
    auto value = receiver_.wait();
    if (!value) return std::unexpected(std::string(ended_text()));
    return std::move(*value);
  }

  // None when `timeout` passed first; the work runs on and its late value is thrown away.
  std::optional<TaskResult<T>> wait_for(std::chrono::nanoseconds timeout) {
    bool timed_out = false;
    auto value = receiver_.wait_for(timeout, &timed_out);
    if (timed_out) return std::nullopt;
    if (!value) return TaskResult<T>(std::unexpected(std::string(ended_text())));
    return std::move(*value);
  }

 private:
  std::string_view ended_text() const {
    return receiver_.stopped() ? kShuttingDown : kTaskCancelled;
  }
  OneShotReceiver<TaskResult<T>> receiver_;
};

// Hands `work` to `spawn` (a blocking pool's queue; false: not taken, and the work is dropped).
template <class Spawn, class F>
auto start_blocking_with(Spawn&& spawn, F work) -> BlockingTask<decltype(work())> {
  using T = decltype(work());
  auto [tx, rx] = make_oneshot<TaskResult<T>>();
  auto sender = std::make_shared<OneShotSender<TaskResult<T>>>(std::move(tx));
  if constexpr (std::is_constructible_v<bool, Spawn&>) {
    if (!static_cast<bool>(spawn)) return BlockingTask<T>(std::move(rx));  // nowhere to run
  }
  (void)std::forward<Spawn>(spawn)(
      std::function<void()>([sender, work = std::move(work)]() mutable {
        try {
          sender->send(work());
        } catch (const std::exception& failure) {
          sender->send(
              std::unexpected(fmt::format("task panicked with message \"{}\"", failure.what())));
          throw;  // the runtime reports it
        } catch (...) {
          sender->send(std::unexpected(std::string("task panicked")));
          throw;
        }
      }));
  return BlockingTask<T>(std::move(rx));
}

template <class F>
auto start_blocking(Runtime& runtime, F work) -> BlockingTask<decltype(work())> {
  return start_blocking_with(
      [&runtime](std::function<void()> task) { return runtime.spawn_blocking(std::move(task)); },
      std::move(work));
}

}  // namespace diver::shell
