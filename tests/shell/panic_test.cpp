/*
 * Checks that a panic is reported through the process-wide hook before it is thrown, and that
 * exceptions caught elsewhere and `std::terminate` reach the same report. The fixture swaps in a
 * hook that collects every `PanicInfo` and puts the former one back afterwards. A test that
 * installs its own hook cuts off that collector, so `reports()` gains nothing more unless the
 * collector is called directly. Text written by the default report is read from captured standard
 * error, or from a child process where the report ends in termination.
 */
#include "shell/panic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/fake_app.h"

namespace diver::shell {
namespace {

// A type no test hands to the app as state, so asking the app for it panics inside the shell's
// code.
struct NeverManaged {
  static constexpr std::string_view kTypeName = "test::NeverManaged";
};

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      reports_.push_back(info);
    });
  }
  void TearDown() override { set_panic_hook(saved_); }

  // Returns a copy made under the lock, so callers can go through it without holding the mutex.
  std::vector<PanicInfo> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  PanicHook saved_;
  std::mutex mutex_;
  std::vector<PanicInfo> reports_;
};

TEST(DefaultPanicReport, WritesThreadLocationAndMessageToStandardError) {
  struct Case {
    std::optional<std::string> message;
    std::string expected;
  };
  for (const Case& c :
       {Case{"ball window lost",
             "thread 'ball-motion' panicked at src/ball.cpp:12:7:\nball window lost\n"},
        Case{std::nullopt,
             "thread 'ball-motion' panicked at src/ball.cpp:12:7:\n(no message)\n"}}) {
    ::testing::internal::CaptureStderr();
    default_panic_report({"ball-motion", "src/ball.cpp", 12, 7, c.message});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
}

// The returned hook is the fixture's collector. Called directly it still records, while
// `report_panic` reaches only the counter now installed, so each side sees exactly one of the two
// reports.
TEST_F(PanicTest, SetPanicHookAnswersTheHookItReplaces) {
  int replacement_calls = 0;
  PanicHook recorder = set_panic_hook([&](const PanicInfo&) { ++replacement_calls; });
  recorder({"t", "f", 1, 2, "via the returned hook"});
  report_panic({"t", "f", 1, 2, "via the installed hook"});
  EXPECT_EQ(replacement_calls, 1);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].message, "via the returned hook");
}

TEST_F(PanicTest, PanicReportsTheCallSiteAndThenThrows) {
  // The offset leads from this line to the `panic` call two lines down. A line inserted between
  // them breaks the comparison with `info.line`.
  const unsigned line = __LINE__ + 2;
  try {
    panic("invariant broken");
    FAIL() << "panic returned";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "invariant broken");
  }
  const std::vector<PanicInfo> all = reports();
  ASSERT_EQ(all.size(), 1u);
  const PanicInfo& info = all[0];
  EXPECT_EQ(info.thread_name, "main");
  EXPECT_EQ(info.file, __FILE__);
  EXPECT_EQ(info.line, line);
  EXPECT_GT(info.column, 0u);
  EXPECT_EQ(info.message, "invariant broken");
}

TEST_F(PanicTest, NamesSourceFilesInsideTheTreeNotByTheBuildMachinesPath) {
  try {
    panic("here");
  } catch (const Panic&) {
  }
  diver::testing::FakeApp fake;
  try {
    (void)fake.app().state<NeverManaged>();  // a panic raised in the shell's own code
  } catch (const Panic&) {
  }
  // Exactly two reports: starting the fake app in between must not panic. Both paths begin at the
  // root of the tree, even for a panic raised in a header.
  const std::vector<PanicInfo> all = reports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].file, "tests/shell/panic_test.cpp");
  EXPECT_EQ(all[1].file, "src/shell/app.h");
}

TEST_F(PanicTest, ReportCurrentExceptionTakesTheTextOfStandardExceptionsOnly) {
  struct Case {
    std::string name;
    std::function<void()> raise;
    bool reported;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::runtime_error("disk gone"); }, true, "disk gone"},
      {"number", [] { throw 42; }, true, std::nullopt},
      {"panic, already reported", [] { throw Panic("reported before"); }, false, std::nullopt},
  };
  // Taken outside the loop on purpose: the report must carry the location passed in, not the place
  // of the throw.
  const auto where = std::source_location::current();
  for (const Case& c : cases) {
    reports_.clear();
    try {
      c.raise();
    } catch (...) {
      report_current_exception(where);
    }
    ASSERT_EQ(reports().size(), c.reported ? 1u : 0u) << c.name;
    if (!c.reported) continue;
    EXPECT_EQ(reports()[0].message, c.message) << c.name;
    EXPECT_EQ(reports()[0].line, where.line()) << c.name;
    EXPECT_EQ(reports()[0].column, where.column()) << c.name;
  }
}

TEST_F(PanicTest, AHookThatPanicsFallsBackToTheDefaultReport) {
  // The outer panic calls this hook, which panics in turn. The inner message must go to standard
  // error instead of calling the hook again without end, and the caller still gets a `Panic`.
  set_panic_hook([](const PanicInfo&) { panic("hook failed"); });
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(panic("outer"), Panic);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("thread 'main' panicked at "), std::string::npos) << err;
  EXPECT_NE(err.find(":\nhook failed\n"), std::string::npos) << err;
}

using PanicDeathTest = PanicTest;

TEST_F(PanicDeathTest, TerminateIsReportedBeforeThePreviousHandlerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fixture's hook only collects in memory, which is lost with the child process;
  // `EXPECT_DEATH` matches what the child writes to standard error.
  set_panic_hook(default_panic_report);
  EXPECT_DEATH(
      {
        install_terminate_report();
        std::terminate();
      },
      "thread 'main' panicked at [^\n]*panic\\.cpp:[0-9]+:[0-9]+:\nterminate called\n");
  EXPECT_DEATH(
      {
        install_terminate_report();
        try {
          throw std::runtime_error("fatal start");
        } catch (...) {
          // Terminating inside the handler keeps the exception current, so the report shows "fatal
          // start" in place of "terminate called". The runtime's own line after it proves that the
          // previous handler still ran.
          std::terminate();
        }
      },
      "thread 'main' panicked at [^\n]*panic\\.cpp:[0-9]+:[0-9]+:\nfatal start\n"
      "terminate called after throwing");
}

}  // namespace
}  // namespace diver::shell
