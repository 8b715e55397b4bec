// Signals that ask the process to end: the first is handed over for an orderly quit, a further
// one while quitting ends the process at once.
#include "lib/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace diver::lib {
namespace {

using namespace std::chrono_literals;

// Waits for the callback's signal number; 0 when none came.
int first_signal(std::future<int>& signal) {
  return signal.wait_for(30s) == std::future_status::ready ? signal.get() : 0;
}

TEST(ExitSignals, TheFirstSignalIsHandedOverAndTheProcessGoesOn) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::promise<int> received;
    auto future = received.get_future();
    auto signals = ExitSignals::install([&](int number) { received.set_value(number); });
    ASSERT_TRUE(signals) << signals.error();
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    EXPECT_EQ(first_signal(future), signal) << signal_name(signal);
    signals->reset();
  }
  // The earlier handlers are back.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(ExitSignals, OneInstallationAtATime) {
  auto first = ExitSignals::install([](int) {});
  ASSERT_TRUE(first);
  EXPECT_FALSE(ExitSignals::install([](int) {}));
  first->reset();
  EXPECT_TRUE(ExitSignals::install([](int) {}));
}

// The orderly quit never finishes here, as when the main thread hangs.
[[noreturn]] void quit_that_hangs(int second) {
  std::promise<int> received;
  auto future = received.get_future();
  auto signals = ExitSignals::install([&](int number) { received.set_value(number); });
  if (!signals) std::_Exit(1);
  ::kill(::getpid(), SIGTERM);
  if (first_signal(future) != SIGTERM) std::_Exit(2);
  ::kill(::getpid(), second);
  for (;;) ::pause();  // the handler ends the process, on whichever thread it runs
}

TEST(ExitSignalsDeathTest, ASecondSignalWhileQuittingEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_that_hangs(SIGINT), ::testing::ExitedWithCode(128 + SIGINT), "");
  EXPECT_EXIT(quit_that_hangs(SIGTERM), ::testing::ExitedWithCode(128 + SIGTERM), "");
}

TEST(ExitSignalsDeathTest, AQuitAlreadyUnderWayEndsAtTheFirstSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto signals = ExitSignals::install([](int) { std::_Exit(3); });
        if (!signals) std::_Exit(1);
        ExitSignals::mark_quitting();  // the menu's quit was chosen
        ::kill(::getpid(), SIGHUP);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
}

}  // namespace
}  // namespace diver::lib
