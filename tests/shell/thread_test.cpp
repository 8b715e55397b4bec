#include "shell/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/panic.h"

namespace diver::shell {
namespace {

using namespace std::chrono_literals;

std::string kernel_thread_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// Runs `body` on a named thread and waits for it.
void run_on(ThreadOptions options, std::function<void()> body) {
  auto thread = spawn_named_thread(std::move(options), std::move(body));
  ASSERT_TRUE(thread.has_value()) << thread.error();
  thread->join();
}

TEST(ThreadName, IsMainOnTheMainThreadAndUnnamedElsewhere) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string other;
  std::thread([&] { other = current_thread_name(); }).join();
  EXPECT_EQ(other, "unnamed");
}

TEST(ThreadName, TheKernelNameIsCutTo15Bytes) {
  struct Case {
    std::string name;
    std::string kernel;
  };
  for (const Case& c :
       {Case{"ball-motion", "ball-motion"}, Case{"blocking-worker-12", "blocking-worker"},
        // 14 bytes and a two-byte character: the character is not split.
        Case{"journal-reader\xc3\xa9", "journal-reader"}}) {
    std::string name;
    std::string kernel;
    std::thread([&] {
      set_current_thread_name(c.name);
      name = current_thread_name();
      kernel = kernel_thread_name();
    }).join();
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(kernel, c.kernel);
  }
}

TEST(SpawnNamedThread, NamesTheThread) {
  std::string name;
  std::string kernel;
  run_on({.name = "ball-motion"}, [&] {
    name = current_thread_name();
    kernel = kernel_thread_name();
  });
  EXPECT_EQ(name, "ball-motion");
  EXPECT_EQ(kernel, "ball-motion");
}

TEST(SpawnNamedThread, GivesTheThreadTheStackSizeAsked) {
  for (std::size_t asked : {std::size_t{8} << 20, std::size_t{16} << 20}) {
    std::size_t stack = 0;
    run_on({.name = "window-mode", .stack_size = asked}, [&] {
      pthread_attr_t attr;
      ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
      ::pthread_attr_getstacksize(&attr, &stack);
      ::pthread_attr_destroy(&attr);
    });
    EXPECT_GE(stack, asked);
  }
}

TEST(SpawnNamedThread, FailsWithTheSystemErrorText) {
  auto thread = spawn_named_thread({.name = "tiny", .stack_size = 1}, [] {});
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error(), "Invalid argument");
}

TEST(SpawnNamedThread, ADroppedHandleLetsTheThreadRunOn) {
  std::promise<std::string> done;
  auto finished = done.get_future();
  {
    auto thread = spawn_named_thread({.name = "window-show"},
                                     [&done] { done.set_value(current_thread_name()); });
    ASSERT_TRUE(thread.has_value());
  }
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(finished.get(), "window-show");
}

TEST(SpawnNamedThread, APanicOrExceptionIsReportedAndEndsOnlyThatThread) {
  std::mutex mutex;
  std::vector<PanicInfo> reports;
  PanicHook saved = set_panic_hook([&](const PanicInfo& info) {
    std::lock_guard lock(mutex);
    reports.push_back(info);
  });
  struct Case {
    std::string name;
    std::function<void()> body;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"panic", [] { panic("ball window lost"); }, "ball window lost"},
      {"standard exception", [] { throw std::runtime_error("no display"); }, "no display"},
      {"number", [] { throw 7; }, std::nullopt},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex);
      reports.clear();
    }
    run_on({.name = "ball-motion"}, c.body);
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].thread_name, "ball-motion") << c.name;
    EXPECT_EQ(reports[0].message, c.message) << c.name;
  }
  set_panic_hook(saved);
}

}  // namespace
}  // namespace diver::shell
