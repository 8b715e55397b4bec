// Time as the shell sees it: a monotonic clock for measuring, the wall clock for stamps, and
// sleeping. Tests swap in FakeClock so that timing rules can be checked without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace diver::shell {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(std::chrono::nanoseconds duration) override;
};

// A clock that moves only when told to. sleep_for advances it by the slept time at once, so a
// thread that sleeps through the fake clock runs without delay.
class FakeClock final : public Clock {
 public:
  FakeClock();
  std::chrono::steady_clock::time_point now() override;
  std::chrono::system_clock::time_point wall_now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void advance(std::chrono::nanoseconds duration);
  void set_wall(std::chrono::system_clock::time_point wall);

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point now_;
  std::chrono::system_clock::time_point wall_;
};

}  // namespace diver::shell
