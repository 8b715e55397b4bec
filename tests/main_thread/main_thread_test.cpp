// Window work posted to the main thread: values, the slow-work line and the two failure texts.
#include "main_thread/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

#include "logging/log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::main_thread {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;

// The logger is shared by the whole process, so each test installs one writing into its own
// temporary folder and takes it out in TearDown, before `dir_` goes with the fixture.
class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::FileLoggerOptions options;
    options.folder = dir_.path();
    ASSERT_TRUE(log::install_file_logger(std::move(options)));
  }
  void TearDown() override { log::uninstall_logger(); }
  std::string log_text() { return testing::read_file(dir_ / "desktop.log"); }

  testing::TempDir dir_;
};

TEST_F(MainThreadTest, WarnsOnlyWhenTheWorkTakesLongerThanItsBudget) {
  struct Case {
    std::chrono::nanoseconds work;
    bool timed;
    std::string line;  // expected slow-work line, empty for none
  };
  // The budget shown here is 250 ms and must be exceeded: exactly 250 ms logs nothing, 251 ms
  // does. The printed figure is cut down, not rounded, so 1999.9 ms reads as 1999. The untimed
  // variant stays silent even at 5 s.
  const Case cases[] = {
      {250ms, true, ""},
      {251ms, true, "[desktop] slow main-thread work in window_mode: 251 ms"},
      {1'999'900us, true, "[desktop] slow main-thread work in window_mode: 1999 ms"},
      {5s, false, ""},
  };
  for (const Case& c : cases) {
    FakeApp fake;
    // Each case starts with no log file and a new logger, so the text compared below can only come
    // from that case.
    std::remove((dir_ / "desktop.log").c_str());
    log::uninstall_logger();
    log::FileLoggerOptions options;
    options.folder = dir_.path();
    ASSERT_TRUE(log::install_file_logger(std::move(options)));
    // The work sleeps on the backend's clock, not the system's, so its length is the one given in
    // the table.
    auto work = [&](const shell::App& app) { app.backend().clock().sleep_for(c.work); };
    auto done = c.timed ? run_on_main_thread(fake.app(), "window_mode", work)
                        : run_on_main_thread_untimed(fake.app(), "window_mode", work);
    ASSERT_TRUE(done);
    std::string text = log_text();
    if (c.line.empty()) {
      EXPECT_EQ(text, "") << c.work.count();
    } else {
      EXPECT_NE(text.find("[zuvevu_ravud_desktop_lib::main_thread][WARN] " + c.line + "\n"),
                std::string::npos)
          << text;
    }
  }
}

TEST_F(MainThreadTest, AWorkerGetsTheValueComputedOnTheMainThread) {
  FakeApp fake;
  std::optional<std::expected<std::thread::id, std::string>> result;
  // The worker blocks inside the call until the test thread, acting as the main thread, pumps the
  // queue and runs the job.
  std::thread worker([&] {
    result = run_on_main_thread(fake.app(), "ball_open_main",
                                [](const shell::App&) { return std::this_thread::get_id(); });
  });
  ASSERT_TRUE(fake.fake().pump_until([&] { return result.has_value(); }));
  worker.join();
  ASSERT_TRUE(*result);
  // The job returned the id of the thread it ran on, so equality proves it ran here and not on the
  // worker.
  EXPECT_EQ(**result, std::this_thread::get_id());
}

TEST_F(MainThreadTest, FailsOnceTheEventLoopHasEnded) {
  FakeApp fake;
  int ran = 0;
  // The setup callback asks for the exit at once, so `run` returns and the loop is already over
  // when the job is offered.
  fake.app().run([](shell::App& app) -> std::expected<void, std::string> {
    app.exit(0);
    return {};
  });
  auto done = run_on_main_thread(fake.app(), "set_ball_enabled", [&](const shell::App&) { ++ran; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "set_ball_enabled: the main thread cannot be reached: the event loop has ended");
  EXPECT_EQ(ran, 0);
}

TEST_F(MainThreadTest, AJobStillQueuedWhenTheLoopEndsIsDroppedUnrun) {
  FakeApp fake;
  int ran = 0;
  std::optional<std::expected<Unit, std::string>> result;
  std::thread worker;
  // The callback holds the main thread in a spin until the worker's job is queued, then exits
  // without running it. The worker waiting for that job has to be released with an error, or the
  // join below would hang.
  fake.app().run([&](shell::App& app) -> std::expected<void, std::string> {
    worker = std::thread([&] {
      result = run_on_main_thread(app, "minimize_to_ball", [&](const shell::App&) { ++ran; });
    });
    while (fake.fake().queued() == 0) std::this_thread::yield();
    app.exit(0);
    return {};
  });
  worker.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "minimize_to_ball: the app is shutting down");
  EXPECT_EQ(ran, 0);
}

// Each end notices the loss of the other: `send` reports false once the receiver is destroyed, and
// `wait` gives nullopt instead of blocking once the sender is.
TEST(OneShot, AValueSentAfterTheReceiverIsGoneIsDropped) {
  auto [tx, rx] = shell::make_oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
  auto [tx2, rx2] = shell::make_oneshot<int>();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx2.wait(), std::nullopt);
}

}  // namespace
}  // namespace diver::main_thread
