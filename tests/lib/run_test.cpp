// The start sequence: registration order, the setup step's window, and a failing setup step.
#include "lib/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "logging/log.h"
#include "shell/fake/fake_backend.h"
#include "support/temp_dir.h"

namespace diver {
namespace {

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    log::uninstall_logger();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  RunOptions options() {
    static std::atomic<int> counter{0};
    RunOptions options;
    options.args = {"diver-desktop"};
    options.instance_name =
        "diver-run-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    options.make_backend = [this] {
      auto backend = std::make_unique<shell::FakeBackend>();
      fake_ = backend.get();
      return backend;
    };
    return options;
  }

  std::filesystem::path log_file() const {
    return dir_.path() / ".local/state/ch.diver.desktop/logs/desktop.log";
  }

  testing::TempDir dir_;
  shell::FakeBackend* fake_ = nullptr;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RunTest, RegistersPluginsAndStatesInOrderAndRunsTheSetupStep) {
  std::vector<std::string> plugins, states;
  std::optional<shell::App> app;
  auto opts = options();
  opts.on_built = [&](const shell::App& built) {
    app = built;
    plugins = built.plugin_names();
    states = built.managed_state_names();
    built.exit(0);  // the loop ends right after the setup step
  };
  EXPECT_EQ(run(std::move(opts)), 0);
  EXPECT_EQ(plugins, std::vector<std::string>(std::begin(kPluginOrder), std::end(kPluginOrder)));
  EXPECT_EQ(states, (std::vector<std::string>{
                        "zuvevu_ravud_desktop_lib::zuvevu::Zuvevu",
                        "zuvevu_ravud_desktop_lib::updates::Updates",
                        "zuvevu_ravud_desktop_lib::badge::Badge",
                        "zuvevu_ravud_desktop_lib::notifications::Notifications",
                        "zuvevu_ravud_desktop_lib::menu::Zoom",
                        "zuvevu_ravud_desktop_lib::shortcut::ActiveShortcut",
                    }));
  // Window `main` was built hidden from its configuration entry, on the start page, and put in
  // the sign-in frame of a first start; the loop ended before it could be shown there.
  auto main = fake_->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, "app://localhost/index.html");
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->title, "Diver");
  EXPECT_EQ(main->size, (shell::PhysicalSize{480, 760}));
  EXPECT_TRUE(std::filesystem::exists(log_file()));
  app.reset();
}

TEST_F(RunTest, EachStartHasItsOwnInvokeKey) {
  std::vector<std::string> keys;
  for (int start = 0; start < 2; ++start) {
    auto opts = options();
    opts.on_built = [&](const shell::App& built) {
      keys.push_back(built.invoke_key());
      built.exit(0);
    };
    ASSERT_EQ(run(std::move(opts)), 0);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].size(), 20u);
  EXPECT_EQ(keys[1].size(), 20u);
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(RunTest, ASecondStartHandsOverAndEndsWithZero) {
  auto first = options();
  std::optional<shell::App> app;
  shell::FakeBackend* first_fake = nullptr;
  first.on_built = [&](const shell::App& built) {
    app = built;
    first_fake = fake_;
  };
  const std::string name = first.instance_name;
  std::thread primary([&] { EXPECT_EQ(run(std::move(first)), 0); });
  while (!first_fake) std::this_thread::yield();

  auto second = options();
  second.instance_name = name;
  bool built = false;
  second.on_built = [&](const shell::App&) { built = true; };
  EXPECT_EQ(run(std::move(second)), 0);
  EXPECT_FALSE(built) << "the second start opens nothing";

  // The first instance showed its main window.
  for (int i = 0; i < 1000 && !(first_fake->window("main") && first_fake->window("main")->visible);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(first_fake->window("main")->visible);
  app->exit(0);
  primary.join();
  app.reset();
}

TEST_F(RunTest, AFailingSetupStepEndsTheProcessWithItsPanicInTheLog) {
  auto opts = options();
  opts.on_built = [](const shell::App& built) {
    // A window `main` that already exists makes the setup step fail.
    shell::WindowOptions clash;
    clash.label = "main";
    (void)built.create_window(clash);
  };
  EXPECT_EXIT(std::_Exit(run_guarded(std::move(opts))), ::testing::ExitedWithCode(101), "");
  std::string text = testing::read_file(log_file());
  EXPECT_NE(text.find("[zuvevu_ravud_desktop_lib::logging][ERROR] [desktop] panic in thread 'main' "
                      "at "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(": Failed to setup app: error encountered during setup hook: a window with "
                      "label 'main' already exists\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace diver
