// The program's end in the runtime: every managed wait of its threads ends at the stop with the
// shutting-down result, a bounded shutdown names what it had to leave running, and blocking
// file-system work on a worker outside a wait is reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "shell/blocking.h"
#include "shell/runtime.h"
#include "support/gate.h"
#include "support/log_folder.h"

namespace diver {
namespace {

using namespace std::chrono_literals;
using shell::Runtime;
using testing::eventually;
using testing::Gate;

constexpr auto kDeadline = 20s;

// A wait that would last for good, and the text it ends with.
struct StopCase {
  const char* name;
  std::function<std::string()> wait;
};

TEST(RuntimeStop, EveryManagedWaitOfATaskEndsAtTheStop) {
  shell::TaskMutex held;
  held.lock();  // by the test thread, for good
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::vector<StopCase> cases = {
      {"a one-shot value",
       [] {
         auto [tx, rx] = shell::make_oneshot<int>();
         auto value = rx.wait();
         return std::string(!value && rx.stopped() ? "stopped" : "value");
       }},
      {"a one-shot value with a time-out",
       [] {
         auto [tx, rx] = shell::make_oneshot<int>();
         bool timed_out = true;
         auto value = rx.wait_for(1h, &timed_out);
         return std::string(!value && rx.stopped() && !timed_out ? "stopped" : "value");
       }},
      {"blocking work that never starts",
       [] {
         // Blocking work whose value never comes: its sender is kept alive elsewhere.
         auto [tx, rx] = shell::make_oneshot<shell::TaskResult<int>>();
         shell::BlockingTask<int> task(std::move(rx));
         auto result = task.wait();
         return result ? std::string("value") : result.error();
       }},
      {"a task lock held elsewhere",
       [&held] { return std::string(held.lock_unless_stopped() ? "locked" : "stopped"); }},
      {"a poll of its own",
       [&pipe_fds] {
         const int wake = pipe_fds[1];
         shell::block_in_place_until_stop([wake] { (void)!::write(wake, "x", 1); },
                                          [&] {
                                            pollfd fd{pipe_fds[0], POLLIN, 0};
                                            while (!shell::current_stop_token().stop_requested())
                                              (void)::poll(&fd, 1, -1);
                                          });
         return std::string("stopped");
       }},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime({.workers = 1, .blocking = 1});
    auto [tx, rx] = shell::make_oneshot<std::string>();
    auto sender = std::make_shared<shell::OneShotSender<std::string>>(std::move(tx));
    ASSERT_TRUE(runtime.spawn([sender, wait = c.wait] { sender->send(wait()); }));
    ASSERT_TRUE(eventually([&] { return runtime.counts().blocked_workers == 1; }));
    runtime.request_stop();
    // The test thread follows no stop: its own wait is a plain one.
    auto ended = rx.wait_for(kDeadline);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(*ended == "stopped" || *ended == shell::kShuttingDown) << *ended;
  }
  held.unlock();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(RuntimeStop, AThreadOfItsOwnFollowsTheStopItWasGiven) {
  Runtime runtime({.workers = 1, .blocking = 1});
  auto [tx, rx] = shell::make_oneshot<bool>();
  std::thread own([stop = runtime.stop_token(), tx = std::move(tx)]() mutable {
    shell::StopTokenScope scope(stop);
    auto [never_tx, never_rx] = shell::make_oneshot<int>();
    tx.send(!never_rx.wait() && never_rx.stopped());
  });
  runtime.request_stop();
  EXPECT_EQ(rx.wait_for(kDeadline), true);
  own.join();
  // Without a scope a thread's waits follow no stop.
  EXPECT_FALSE(shell::current_stop_token().stop_possible());
}

class RuntimeShutdownLog : public ::testing::Test {
 protected:
  std::string log_text() { return log_.text(); }
  testing::LogFolder log_;
};

TEST_F(RuntimeShutdownLog, ABoundedShutdownNamesWhatItLeavesRunning) {
  Gate gate;
  auto [ended_tx, ended_rx] = shell::make_oneshot<bool>();
  auto ended = std::make_shared<shell::OneShotSender<bool>>(std::move(ended_tx));
  {
    Runtime runtime({.workers = 1, .blocking = 1});
    // A long blocking task that looks at no stop, and a worker task in a managed wait.
    ASSERT_TRUE(runtime.spawn_blocking(
        [&gate, ended] {
          gate.wait();
          ended->send(true);
        },
        "copy_items"));
    ASSERT_TRUE(runtime.spawn(
        [] {
          auto [tx, rx] = shell::make_oneshot<int>();
          (void)rx.wait();
        },
        "rename_item"));
    ASSERT_TRUE(eventually([&] {
      auto counts = runtime.counts();
      return counts.blocked_workers == 1 && counts.queued == 0;
    }));
    const auto left = runtime.shutdown(50ms);
    // The waiting task ended at the stop and was joined; the blocking one was left.
    EXPECT_EQ(left, std::vector<std::string>{"blocking (copy_items)"});
    EXPECT_TRUE(runtime.abandoned());
    EXPECT_FALSE(runtime.spawn([] {}));
  }
  // The runtime object went; what it left running still runs on to its end.
  ended.reset();
  gate.open();
  EXPECT_EQ(ended_rx.wait_for(kDeadline), true);
}

// Blocking work a command hands on without a name of its own goes by the command's name.
TEST_F(RuntimeShutdownLog, UnnamedBlockingWorkGoesByTheNameOfTheTaskThatStartedIt) {
  Gate gate;
  auto [ended_tx, ended_rx] = shell::make_oneshot<bool>();
  auto ended = std::make_shared<shell::OneShotSender<bool>>(std::move(ended_tx));
  {
    Runtime runtime({.workers = 1, .blocking = 1});
    ASSERT_TRUE(runtime.spawn(
        [&runtime, &gate, ended] {
          (void)shell::start_blocking(runtime, [&gate, ended] {
            gate.wait();
            ended->send(true);
            return 0;
          }).wait();
        },
        "open_file_manager"));
    ASSERT_TRUE(eventually([&] {
      auto counts = runtime.counts();
      return counts.blocked_workers == 1 && counts.blocking == 1 && counts.queued == 0;
    }));
    EXPECT_EQ(runtime.shutdown(50ms), std::vector<std::string>{"blocking (open_file_manager)"});
  }
  ended.reset();
  gate.open();
  EXPECT_EQ(ended_rx.wait_for(kDeadline), true);
}

TEST_F(RuntimeShutdownLog, AShutdownThatJoinsEverythingLeavesNothing) {
  Runtime runtime({.workers = 1, .blocking = 1});
  EXPECT_EQ(shell::start_blocking(runtime, [] { return 1; }).wait(), 1);
  EXPECT_TRUE(runtime.shutdown(kDeadline).empty());
  EXPECT_FALSE(runtime.abandoned());
}

TEST_F(RuntimeShutdownLog, ReachingThePoolsCapIsLoggedOnce) {
  Runtime runtime({.workers = 1, .blocking = 1, .max_threads = 1});
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(runtime.spawn_blocking([&gate] { gate.wait(); }));
  gate.open();
  runtime.shutdown();
  const std::string text = log_text();
  const std::string line =
      "[zuvevu_ravud_desktop_lib::runtime][WARN] [desktop] the blocking pool has reached its cap "
      "of 1 threads; queued work waits for a busy thread\n";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

// What the check reported, in order.
std::mutex g_reported_mutex;
std::vector<std::string> g_reported;
void record_blocking_io(std::string_view what) {
  std::lock_guard lock(g_reported_mutex);
  g_reported.emplace_back(what);
}

TEST(BlockingIoCheck, ReportsFileSystemWorkOfAWorkerOutsideAManagedWaitOnly) {
  shell::set_blocking_io_handler(record_blocking_io);
  {
    std::lock_guard lock(g_reported_mutex);
    g_reported.clear();
  }
  Runtime runtime({.workers = 1, .blocking = 1});
  auto& fs = platform::system_file_system();
  auto [tx, rx] = shell::make_oneshot<bool>();
  auto sender = std::make_shared<shell::OneShotSender<bool>>(std::move(tx));
  ASSERT_TRUE(runtime.spawn([&fs, &runtime, sender] {
    (void)fs.lstat("/");  // reported
    shell::block_in_place([&] { (void)fs.stat("/"); });
    (void)shell::start_blocking(runtime, [&] { return fs.lstat("/").has_value(); }).wait();
    sender->send(true);
  }));
  EXPECT_EQ(rx.wait_for(kDeadline), true);
  (void)fs.lstat("/");  // the test thread is no worker
  runtime.shutdown();
  shell::set_blocking_io_handler(nullptr);
  std::lock_guard lock(g_reported_mutex);
  EXPECT_EQ(g_reported, std::vector<std::string>{"lstat"});
}

}  // namespace
}  // namespace diver
