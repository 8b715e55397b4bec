// One-shot channels: one value handed from one thread to another, at most once.
//
// The receiving side learns whether the sender gave a value or was dropped without one, which is
// how a command tells "the job ran" from "the job was thrown away unrun". A wait also ends when
// the calling thread's stop is requested (blocking_wait.h): the program is ending and the value
// may never come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "shell/blocking_wait.h"

namespace diver::shell {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Hands the value over. False when the receiver is gone (the value is dropped) or a value was
  // already sent.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    if (state->receiver_gone) {
      state->ready.notify_all();
      return false;
    }
    state->value.emplace(std::move(value));
    state->ready.notify_all();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    state->ready.notify_all();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Waits for the value; none when the sender was dropped without sending, or when the
  // calling thread's stop came first (`stopped()`). On a worker the wait is a managed one
  // (blocking_wait.h).
  std::optional<T> wait() {
    std::unique_lock lock(state_->mutex);
    auto arrived = [&] { return state_->value.has_value() || state_->sender_gone; };
    const std::stop_token stop = current_stop_token();
    if (!arrived()) block_in_place([&] { state_->ready.wait(lock, stop, arrived); });
    // At the program's end a missing value is the end's doing, whatever went first.
    stopped_ = !state_->value.has_value() && stop.stop_requested();
    return take(lock);
  }

  // As wait(), giving up after `timeout`; `timed_out` tells a time-out from the other nones.
  std::optional<T> wait_for(std::chrono::nanoseconds timeout, bool* timed_out = nullptr) {
    std::unique_lock lock(state_->mutex);
    auto arrived = [&] { return state_->value.has_value() || state_->sender_gone; };
    const std::stop_token stop = current_stop_token();
    bool done = arrived() || block_in_place([&] {
                  return state_->ready.wait_for(lock, stop, timeout, arrived);
                });
    stopped_ = !state_->value.has_value() && stop.stop_requested();
    if (timed_out) *timed_out = !done && !stopped_;
    return take(lock);
  }

  // Whether the last wait ended without a value once the calling thread's stop was requested
  // (the sender may still send; the value is then dropped).
  bool stopped() const { return stopped_; }

  // Whether a value or the sender's end has arrived.
  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value() || state_->sender_gone;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    return out;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
  bool stopped_ = false;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace diver::shell
