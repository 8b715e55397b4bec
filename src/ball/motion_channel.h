// The channel to the thread that animates the ball window: any number of senders, one
// receiver, unbounded. Senders never wait.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace diver::ball {

enum class MotionSpeed { Animated, Immediate };

// Moves the window `ball` so that its top-left corner lands on (x, y), physical pixels.
struct MoveTo {
  double x = 0;
  double y = 0;
  MotionSpeed speed = MotionSpeed::Animated;
  bool operator==(const MoveTo&) const = default;
};

// Ends a running animation where it is.
struct Stop {
  bool operator==(const Stop&) const = default;
};

using MotionCommand = std::variant<MoveTo, Stop>;

namespace detail {
struct MotionChannelState;
}

class MotionSender {
 public:
  explicit MotionSender(std::shared_ptr<detail::MotionChannelState> state);
  MotionSender(const MotionSender& other);
  MotionSender& operator=(const MotionSender& other);
  MotionSender(MotionSender&& other) noexcept;
  MotionSender& operator=(MotionSender&& other) noexcept;
  ~MotionSender();

  // False when the receiver is gone.
  bool send(MotionCommand command) const;

 private:
  void release();
  std::shared_ptr<detail::MotionChannelState> state_;
};

class MotionReceiver {
 public:
  explicit MotionReceiver(std::shared_ptr<detail::MotionChannelState> state);
  MotionReceiver(MotionReceiver&&) noexcept = default;
  MotionReceiver& operator=(MotionReceiver&&) noexcept = default;
  MotionReceiver(const MotionReceiver&) = delete;
  MotionReceiver& operator=(const MotionReceiver&) = delete;
  ~MotionReceiver();

  // Waits for the next command; none once every sender is gone and nothing is queued.
  std::optional<MotionCommand> recv();

  enum class Poll { Ready, Empty, Closed };
  // Takes a queued command without waiting.
  Poll try_recv(MotionCommand& out);

 private:
  std::shared_ptr<detail::MotionChannelState> state_;
};

std::pair<MotionSender, MotionReceiver> make_motion_channel();

}  // namespace diver::ball
