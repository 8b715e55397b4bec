// The end of the process: a thread may hold the last handle of the application after the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <string>
#include <thread>

#include "main_thread/main_thread.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"

namespace diver {
namespace {

// The window "main" on the test page.
std::expected<void, std::string> create_main(shell::App& app) {
  shell::WindowOptions options;
  options.label = "main";
  options.url = shell::WebviewUrl::app("/index.html");
  if (auto window = app.create_window(std::move(options), {}); !window)
    return std::unexpected(window.error());
  return {};
}

// GTK objects may only be destroyed on the main thread; WebKit aborts otherwise. A worker that
// lets go of its handle after the loop has ended must not take the windows with it.
TEST(AppExit, TheLastHandleMayGoOnAnotherThreadOnceTheLoopHasEnded) {
  std::promise<void> main_handles_gone;
  std::shared_future<void> gone = main_handles_gone.get_future().share();
  std::thread late;
  {
    shell::Builder builder;
    builder.runtime_options({.workers = 1, .blocking = 1});
    auto built = builder.build(std::make_unique<shell::GtkBackend>(), shell::PermissionTables{});
    ASSERT_TRUE(built.has_value());
    shell::App app = std::move(*built);
    const int code = app.run([&](shell::App& running) -> std::expected<void, std::string> {
      if (auto window = create_main(running); !window) return window;
      late = std::thread([held = running, gone] { gone.wait(); });
      running.exit(0);
      return {};
    });
    EXPECT_EQ(code, 0);
  }
  main_handles_gone.set_value();
  late.join();  // the thread's handle was the last one
}

// A command that posts window work just as the loop ends gets its answer: the job is dropped
// unrun, and the command is told that the app is shutting down.
TEST(AppExit, AJobStillQueuedWhenTheLoopEndsIsAnsweredThatTheAppIsShuttingDown) {
  auto [done_tx, done_rx] = shell::make_oneshot<std::expected<main_thread::Unit, std::string>>();
  std::thread poster;
  int ran = 0;
  {
    shell::Builder builder;
    builder.runtime_options({.workers = 1, .blocking = 1});
    auto owned = std::make_unique<shell::GtkBackend>();
    shell::GtkBackend* backend = owned.get();
    auto built = builder.build(std::move(owned), shell::PermissionTables{});
    ASSERT_TRUE(built.has_value());
    shell::App app = std::move(*built);
    const int code = app.run([&](shell::App& running) -> std::expected<void, std::string> {
      if (auto window = create_main(running); !window) return window;
      // A thread of its own, as a transfer's: no stop of the runtime ends its wait.
      poster = std::thread([held = running, &ran, done_tx = std::move(done_tx)]() mutable {
        done_tx.send(main_thread::run_on_main_thread(held, "minimize_to_ball",
                                                     [&ran](const shell::App&) { ++ran; }));
      });
      while (backend->queued() == 0) std::this_thread::yield();
      running.exit(0);
      return {};
    });
    EXPECT_EQ(code, 0);
  }
  auto done = done_rx.wait_for(std::chrono::seconds(20));
  if (!done) {
    poster.detach();  // it waits for good
    FAIL() << "the job queued at the loop's end was never answered";
  }
  poster.join();
  ASSERT_FALSE(*done);
  EXPECT_EQ(done->error(), "minimize_to_ball: the app is shutting down");
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace diver
