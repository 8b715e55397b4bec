// Blocking work of a command on the runtime's blocking pool, with the runtime's text when the
// work itself failed as a task (it panicked, or the runtime dropped it).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/oneshot.h"
#include "shell/runtime.h"

namespace diver::files {

inline constexpr std::string_view kTaskCancelled = "task was cancelled";

// The outcome of blocking work: its value, or the task's own failure text.
template <class T>
using TaskResult = std::expected<T, std::string>;

template <class T>
class BlockingTask {
 public:
  explicit BlockingTask(shell::OneShotReceiver<TaskResult<T>> receiver)
      : receiver_(std::move(receiver)) {}

  TaskResult<T> wait() {
    auto value = receiver_.wait();
    if (!value) return std::unexpected(std::string(kTaskCancelled));
    return std::move(*value);
  }

  // None when `timeout` passed first; the work runs on and its late value is thrown away.
  std::optional<TaskResult<T>> wait_for(std::chrono::nanoseconds timeout) {
    bool timed_out = false;
    auto value = receiver_.wait_for(timeout, &timed_out);
    if (timed_out) return std::nullopt;
    if (!value) return TaskResult<T>(std::unexpected(std::string(kTaskCancelled)));
    return std::move(*value);
  }

 private:
  shell::OneShotReceiver<TaskResult<T>> receiver_;
};

template <class F>
auto start_blocking(shell::Runtime& runtime, F work) -> BlockingTask<decltype(work())> {
  using T = decltype(work());
  auto [tx, rx] = shell::make_oneshot<TaskResult<T>>();
  auto sender = std::make_shared<shell::OneShotSender<TaskResult<T>>>(std::move(tx));
  runtime.spawn_blocking([sender, work = std::move(work)]() mutable {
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
  });
  return BlockingTask<T>(std::move(rx));
}

}  // namespace diver::files
