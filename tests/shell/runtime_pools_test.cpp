// The pools under waits: a worker inside a managed wait is replaced while work is queued, the
// blocking pool grows while its threads are busy, both stay within their cap, and the extra
// threads end once they idle.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/blocking.h"
#include "shell/runtime.h"
#include "support/gate.h"

namespace diver {
namespace {

using namespace std::chrono_literals;
using shell::Runtime;
using testing::eventually;
using testing::Gate;

constexpr auto kDeadline = 20s;

// Each way a task waits on a worker, each through the one managed wait.
struct WaitKind {
  const char* name;
  std::function<void(Gate&, shell::TaskMutex&)> wait;
};

const std::vector<WaitKind>& wait_kinds() {
  static const std::vector<WaitKind> kinds = {
      {"a managed wait on a condition",
       [](Gate& gate, shell::TaskMutex&) { shell::block_in_place([&] { gate.wait(); }); }},
      {"a one-shot value",
       [](Gate& gate, shell::TaskMutex&) {
         auto [tx, rx] = shell::make_oneshot<int>();
         std::thread sender([&gate, tx = std::move(tx)]() mutable {
           gate.wait();
           tx.send(1);
         });
         (void)rx.wait();
         sender.join();
       }},
      {"a one-shot value with a time-out",
       [](Gate& gate, shell::TaskMutex&) {
         auto [tx, rx] = shell::make_oneshot<int>();
         std::thread sender([&gate, tx = std::move(tx)]() mutable {
           gate.wait();
           tx.send(1);
         });
         (void)rx.wait_for(1h);
         sender.join();
       }},
      {"a task lock held elsewhere",
       [](Gate&, shell::TaskMutex& lock) { std::lock_guard held(lock); }},
  };
  return kinds;
}

TEST(RuntimePools, AWaitingWorkerIsReplacedWhileWorkIsQueued) {
  for (const auto& kind : wait_kinds()) {
    SCOPED_TRACE(kind.name);
    Runtime runtime({.workers = 1, .blocking = 1, .keep_alive = 50ms});
    Gate gate;
    shell::TaskMutex lock;
    lock.lock();  // the test thread holds it until the gate opens
    auto [waited_tx, waited_rx] = shell::make_oneshot<int>();
    auto waited = std::make_shared<shell::OneShotSender<int>>(std::move(waited_tx));
    ASSERT_TRUE(runtime.spawn([&, waited] {
      kind.wait(gate, lock);
      waited->send(1);
    }));
    ASSERT_TRUE(eventually([&] { return runtime.counts().blocked_workers == 1; }));
    // The only worker waits; the next task runs all the same.
    auto [ran_tx, ran_rx] = shell::make_oneshot<int>();
    auto ran = std::make_shared<shell::OneShotSender<int>>(std::move(ran_tx));
    ASSERT_TRUE(runtime.spawn([ran] { ran->send(2); }));
    EXPECT_EQ(ran_rx.wait_for(kDeadline), 2);
    EXPECT_EQ(runtime.counts().workers, 2u);

    gate.open();
    lock.unlock();
    EXPECT_EQ(waited_rx.wait_for(kDeadline), 1);
    // The compensating worker ends once it idles.
    EXPECT_TRUE(eventually([&] {
      auto counts = runtime.counts();
      return counts.workers == 1 && counts.blocked_workers == 0;
    })) << runtime.counts().workers;
  }
}

TEST(RuntimePools, AWaitOffTheWorkersAndAWaitThatNeedsNoneAddNoWorker) {
  Runtime runtime({.workers = 1, .blocking = 1});
  Gate gate;
  gate.open();
  shell::block_in_place([&] { gate.wait(); });  // the test thread is no worker
  auto [tx, rx] = shell::make_oneshot<int>();
  auto sender = std::make_shared<shell::OneShotSender<int>>(std::move(tx));
  ASSERT_TRUE(runtime.spawn([sender] {
    // Nested waits with nothing queued start nothing.
    shell::block_in_place([] { shell::block_in_place([] {}); });
    sender->send(1);
  }));
  EXPECT_EQ(rx.wait_for(kDeadline), 1);
  auto counts = runtime.counts();
  EXPECT_EQ(counts.workers, 1u);
  EXPECT_EQ(counts.blocked_workers, 0u);
}

TEST(RuntimePools, TheBlockingPoolGrowsWhileItsThreadsAreBusyAndShrinksWhenIdle) {
  Runtime runtime({.workers = 1, .blocking = 2, .keep_alive = 50ms});
  Gate gate;
  constexpr std::size_t kLong = 12;
  for (std::size_t i = 0; i < kLong; ++i)
    ASSERT_TRUE(runtime.spawn_blocking([&gate] { gate.wait(); }));
  // Short work queued behind the long work still runs.
  EXPECT_EQ(shell::start_blocking(runtime, [] { return 5; }).wait(), 5);
  EXPECT_GE(runtime.counts().blocking, kLong);
  gate.open();
  EXPECT_TRUE(eventually([&] { return runtime.counts().blocking == 2; }))
      << runtime.counts().blocking;
}

TEST(RuntimePools, ThePoolsStayWithinTheirCap) {
  Runtime runtime({.workers = 1, .blocking = 1, .max_threads = 2, .keep_alive = 50ms});
  Gate gate;
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(runtime.spawn([&gate] { shell::block_in_place([&] { gate.wait(); }); }));
  ASSERT_TRUE(eventually([&] { return runtime.counts().blocked_workers == 2; }));
  auto [tx, rx] = shell::make_oneshot<int>();
  auto sender = std::make_shared<shell::OneShotSender<int>>(std::move(tx));
  ASSERT_TRUE(runtime.spawn([sender] { sender->send(3); }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(runtime.spawn_blocking([&gate] { gate.wait(); }));
  // The worker task and one blocking task stay queued once the new threads took theirs.
  EXPECT_TRUE(eventually([&] { return runtime.counts().queued == 2; })) << runtime.counts().queued;
  auto counts = runtime.counts();
  EXPECT_EQ(counts.workers, 2u);
  EXPECT_EQ(counts.blocking, 2u);
  gate.open();
  EXPECT_EQ(rx.wait_for(kDeadline), 3);
  EXPECT_TRUE(eventually([&] { return runtime.counts().queued == 0; }));
}

TEST(RuntimePools, ShutdownEndsATaskWaitingForBlockingWorkThatNeverStarted) {
  Runtime runtime({.workers = 1, .blocking = 1, .max_threads = 1});
  Gate gate;
  ASSERT_TRUE(runtime.spawn_blocking([&gate] { gate.wait(); }));
  auto [tx, rx] = shell::make_oneshot<bool>();
  auto sender = std::make_shared<shell::OneShotSender<bool>>(std::move(tx));
  ASSERT_TRUE(runtime.spawn([&runtime, sender] {
    // Queued behind the busy only blocking thread; dropped by the shutdown below.
    sender->send(shell::start_blocking(runtime, [] { return 1; }).wait().has_value());
  }));
  ASSERT_TRUE(eventually([&] { return runtime.counts().blocked_workers == 1; }));
  std::thread opener([&] {
    // The shutdown waits for the running blocking task; it ends when the gate opens.
    auto value = rx.wait_for(kDeadline);
    EXPECT_EQ(value, false);
    gate.open();
  });
  runtime.shutdown();
  opener.join();
}

}  // namespace
}  // namespace diver
