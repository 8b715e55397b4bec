// The runtime's pools and timers: work runs off the caller's thread, and work that never started
// is dropped at shutdown with everything it holds.
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "shell/blocking.h"

namespace diver {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, RunsWorkOnBothPoolsAndTimers) {
  shell::Runtime runtime({.workers = 2, .blocking = 2});
  EXPECT_EQ(shell::start_blocking(runtime, [] { return 41 + 1; }).wait(), 42);
  auto [tx, rx] = shell::make_oneshot<int>();
  auto sender = std::make_shared<shell::OneShotSender<int>>(std::move(tx));
  (void)runtime.after(1ms, [sender] { sender->send(7); });
  EXPECT_EQ(rx.wait_for(10s), 7);
  std::atomic<bool> ran{false};
  auto cancelled = runtime.after(20ms, [&] { ran = true; });
  cancelled->cancel();
  // A later timer has fired only after the cancelled one's time has passed.
  auto [later_tx, later_rx] = shell::make_oneshot<int>();
  auto later = std::make_shared<shell::OneShotSender<int>>(std::move(later_tx));
  (void)runtime.after(100ms, [later] { later->send(1); });
  ASSERT_EQ(later_rx.wait_for(10s), 1);
  EXPECT_FALSE(ran.load());
  runtime.shutdown();
  EXPECT_FALSE(runtime.spawn([] {}));
}

TEST(Runtime, ShutdownReleasesWhatUnstartedWorkHolds) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    shell::Runtime runtime({.workers = 1, .blocking = 1});
    // Keep the only worker busy so that the second task is still queued when shutdown stops
    // the pool.
    auto [tx, rx] = shell::make_oneshot<int>();
    auto gate = std::make_shared<shell::OneShotReceiver<int>>(std::move(rx));
    ASSERT_TRUE(runtime.spawn([gate] { (void)gate->wait_for(200ms); }));
    ASSERT_TRUE(runtime.spawn([held] {}));
    (void)runtime.after(1h, [held] {});
    held.reset();
    runtime.shutdown();
    // The runtime object still exists here; what its queues held must not.
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace diver
