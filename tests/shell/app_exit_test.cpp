// The end of the app on the fake backend: the windows go first, every running command is told,
// and the threads are waited for a bounded time, after which what still runs is named and left.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "main_thread/main_thread.h"
#include "shell/app.h"
#include "shell/blocking.h"
#include "shell/fake/fake_backend.h"
#include "support/gate.h"
#include "support/log_folder.h"

namespace diver {
namespace {

using namespace std::chrono_literals;
using testing::Gate;

constexpr auto kDeadline = 20s;

class AppExit : public ::testing::Test {
 protected:
  std::string log_text() { return log_.text(); }
  testing::LogFolder log_;
};

TEST_F(AppExit, EndsWhileATaskWaitsAndBlockingWorkRunsOn) {
  Gate gate;
  auto [ended_tx, ended_rx] = shell::make_oneshot<bool>();
  auto ended = std::make_shared<shell::OneShotSender<bool>>(std::move(ended_tx));
  // What the waiting task saw when its wait ended: its answer and whether `main` was on screen.
  auto [seen_tx, seen_rx] = shell::make_oneshot<std::pair<std::string, bool>>();
  auto seen =
      std::make_shared<shell::OneShotSender<std::pair<std::string, bool>>>(std::move(seen_tx));
  auto owned = std::make_unique<shell::FakeBackend>();
  shell::FakeBackend* fake = owned.get();
  bool abandoned = false;
  {
    shell::Builder builder;
    builder.runtime_options({.workers = 1, .blocking = 1, .max_threads = 1});
    auto built = builder.build(std::move(owned), shell::PermissionTables{});
    ASSERT_TRUE(built.has_value());
    shell::App app = std::move(*built);
    const int code = app.run([&](shell::App& running) -> std::expected<void, std::string> {
      shell::WindowOptions options;
      options.label = "main";
      options.url = shell::WebviewUrl::app("/index.html");
      options.visible = true;
      if (auto window = running.create_window(std::move(options)); !window)
        return std::unexpected(window.error());
      // Copying files that never looks at the stop.
      if (!running.runtime().spawn_blocking(
              [&gate, ended] {
                gate.wait();
                ended->send(true);
              },
              "copy_items"))
        return std::unexpected(std::string("not spawned"));
      // A command waiting for blocking work queued behind it, which never gets a thread.
      if (!running.runtime().spawn(
              [&running, seen, fake] {
                auto value = shell::start_blocking(running.runtime(), [] { return 1; }).wait();
                const bool visible = fake->window("main") && fake->window("main")->visible;
                seen->send({value ? std::string("value") : value.error(), visible});
              },
              "rename_item"))
        return std::unexpected(std::string("not spawned"));
      // The copy runs, and the command waits with its work queued behind it.
      auto waiting = [&] {
        auto counts = running.runtime().counts();
        return counts.blocked_workers == 1 && counts.queued == 1;
      };
      while (!waiting()) std::this_thread::yield();
      running.exit(0);
      return {};
    });
    EXPECT_EQ(code, 0);
    abandoned = app.runtime().abandoned();
  }
  auto saw = seen_rx.wait_for(kDeadline);
  ASSERT_TRUE(saw.has_value());
  EXPECT_EQ(saw->first, shell::kShuttingDown);
  EXPECT_FALSE(saw->second) << "the window was still on screen when the commands were told";
  EXPECT_TRUE(abandoned);
  EXPECT_NE(log_text().find("[zuvevu_ravud_desktop_lib::logging][WARN] [desktop] still running at "
                            "exit, left to the process's end: blocking (copy_items)\n"),
            std::string::npos)
      << log_text();
  ended.reset();
  gate.open();
  EXPECT_EQ(ended_rx.wait_for(kDeadline), true);
}

}  // namespace
}  // namespace diver
