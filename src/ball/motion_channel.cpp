/*
 * Implements the command queue between the ball's senders and its animation thread. Sender copies
 * and the receiver share one state block, guarded by its mutex. Senders are counted so that the
 * last one to go wakes a waiting receiver, and the receiver marks itself gone so that later sends
 * fail. Commands come out in the order they went in, including those still queued when the last
 * sender goes.
 */
#include "ball/motion_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace diver::ball {

namespace detail {
struct MotionChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<MotionCommand> queue;
  // Senders that still hold this state; a moved-from sender is not counted.
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

MotionSender::MotionSender(std::shared_ptr<detail::MotionChannelState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

MotionSender::MotionSender(const MotionSender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

MotionSender& MotionSender::operator=(const MotionSender& other) {
  if (this == &other) return *this;
  // Counted before the old state is released, so that assigning between two senders of one channel
  // cannot bring the count to zero on the way.
  MotionSender copy(other);
  release();
  state_ = std::move(copy.state_);
  return *this;
}

// The count moves along with the pointer; the emptied source releases nothing.
MotionSender::MotionSender(MotionSender&& other) noexcept : state_(std::move(other.state_)) {}

MotionSender& MotionSender::operator=(MotionSender&& other) noexcept {
  if (this == &other) return *this;
  release();
  state_ = std::move(other.state_);
  return *this;
}

MotionSender::~MotionSender() { release(); }

void MotionSender::release() {
  if (!state_) return;
  // This local reference outlives the lock, so the mutex is not destroyed while held.
  auto state = std::move(state_);
  std::lock_guard lock(state->mutex);
  if (--state->senders == 0) state->ready.notify_all();
}

bool MotionSender::send(MotionCommand command) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->receiver_gone) return false;
  state_->queue.push_back(std::move(command));
  state_->ready.notify_one();
  return true;
}

MotionReceiver::MotionReceiver(std::shared_ptr<detail::MotionChannelState> state)
    : state_(std::move(state)) {}

MotionReceiver::~MotionReceiver() {
  // A moved-from receiver must not mark the channel as gone.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
}

std::optional<MotionCommand> MotionReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  // Woken with nothing queued means that no sender is left.
  if (state_->queue.empty()) return std::nullopt;
  MotionCommand command = std::move(state_->queue.front());
  state_->queue.pop_front();
  return command;
}

MotionReceiver::Poll MotionReceiver::try_recv(MotionCommand& out) {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return state_->senders == 0 ? Poll::Closed : Poll::Empty;
  out = std::move(state_->queue.front());
  state_->queue.pop_front();
  return Poll::Ready;
}

std::pair<MotionSender, MotionReceiver> make_motion_channel() {
  auto state = std::make_shared<detail::MotionChannelState>();
  return {MotionSender(state), MotionReceiver(state)};
}

}  // namespace diver::ball
