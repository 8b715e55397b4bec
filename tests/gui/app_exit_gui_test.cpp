// The end of the process: a thread may hold the last handle of the application after the loop.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"

namespace diver {
namespace {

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
      shell::WindowOptions options;
      options.label = "main";
      options.url = shell::WebviewUrl::app("/index.html");
      if (auto window = running.create_window(std::move(options), {}); !window)
        return std::unexpected(window.error());
      late = std::thread([held = running, gone] { gone.wait(); });
      running.exit(0);
      return {};
    });
    EXPECT_EQ(code, 0);
  }
  main_handles_gone.set_value();
  late.join();  // the thread's handle was the last one
}

}  // namespace
}  // namespace diver
