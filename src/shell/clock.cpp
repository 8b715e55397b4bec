/*
 * Sleeps for real on the system clock, and keeps a fake clock whose two times change under one
 * mutex. Advancing moves both times together, while setting the wall time leaves the monotonic one
 * alone, so a wall clock jump does not disturb measured durations.
 */
#include "shell/clock.h"

#include <thread>

#include "shell/blocking_wait.h"

namespace diver::shell {

void SystemClock::sleep_for(std::chrono::nanoseconds duration) {
  block_in_place([&] { std::this_thread::sleep_for(duration); });
}

// Starts at an arbitrary but fixed point so that results do not depend on the machine's uptime.
FakeClock::FakeClock()
    : now_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))),
      wall_(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(10)) {}

std::chrono::steady_clock::time_point FakeClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point FakeClock::wall_now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) { advance(duration); }

void FakeClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
  // The wall clock's tick may be coarser than a nanosecond; the cast then drops the remainder,
  // which now_ keeps.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
}

void FakeClock::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

}  // namespace diver::shell
