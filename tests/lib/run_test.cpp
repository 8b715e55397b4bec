// The start sequence: registration order, the setup step's window, and a failing setup step.
#include "lib/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "files/file_manager_window.h"
#include "logging/log.h"
#include "shell/fake/fake_backend.h"
#include "shell/window_state.h"
#include "support/temp_dir.h"

namespace diver::lib {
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
  // Every window is offered the program's icon in each of its sizes.
  EXPECT_EQ(fake_->default_window_icon().size(), 6u);
  EXPECT_EQ(main->icons, fake_->default_window_icon());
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

  // The running instance says why its window comes forward, then shows it. The window may be
  // on screen from the start already, so the line is what tells that the hand-over arrived.
  const std::string line =
      "[INFO] [desktop] a second start handed over and ended; showing the main window\n";
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text = testing::read_file(log_file());
    if (text.find(line) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The job that logged the line shows the window; the next job on the loop sees it done.
  std::promise<bool> shown;
  app->post_to_main([&] {
    auto main = first_fake->window("main");
    shown.set_value(main && main->visible);
  });
  EXPECT_TRUE(shown.get_future().get());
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

// The context is built before the log is set up; its warning still reaches the log file.
TEST_F(RunTest, AnUnreadableIconIsWarnedOfInTheLog) {
  static const std::uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  auto opts = options();
  opts.icon_resource = std::vector<context::IconResourceImage>{{32, garbage}};
  std::optional<std::size_t> icons;
  opts.on_built = [&](const shell::App& built) {
    icons = fake_->default_window_icon().size();
    built.exit(0);
  };
  EXPECT_EQ(run(std::move(opts)), 0);
  EXPECT_EQ(icons, 0u);
  const std::string text = testing::read_file(log_file());
  EXPECT_NE(text.find("[zuvevu_ravud_desktop_lib::context][WARN] failed to load the default "
                      "window icon from the application icon resource: "),
            std::string::npos)
      << text;
}

// How the loop is ended from outside: each way says so in the log's last line.
struct EndCase {
  const char* name;
  // Runs on a thread of its own once the application is built.
  std::function<void(const shell::App& app, shell::FakeBackend& fake)> end;
  int exit_code;
  std::string reason;
};

TEST_F(RunTest, TheLogSaysHowTheProcessEnded) {
  const EndCase cases[] = {
      {"quit from the menu",
       [](const shell::App& app, shell::FakeBackend& fake) {
         app.post_to_main([&fake] { fake.click_menu_item("ball-quit"); });
       },
       0, "quit from the menu"},
      {"main window closed",
       [](const shell::App& app, shell::FakeBackend& fake) {
         // At a first start the window mode is sign-in: closing main ends the application.
         app.post_to_main([&fake] { fake.user_close("main"); });
       },
       0, "main window closed"},
      {"SIGTERM", [](const shell::App&, shell::FakeBackend&) { ::kill(::getpid(), SIGTERM); }, 143,
       "signal 15 (SIGTERM)"},
      {"SIGHUP", [](const shell::App&, shell::FakeBackend&) { ::kill(::getpid(), SIGHUP); }, 129,
       "signal 1 (SIGHUP)"},
  };
  for (const EndCase& c : cases) {
    std::filesystem::remove(log_file());
    auto opts = options();
    std::thread ender;
    opts.on_built = [&](const shell::App& built) {
      ender = std::thread([&c, app = built, fake = fake_] { c.end(app, *fake); });
    };
    EXPECT_EQ(run(std::move(opts)), c.exit_code) << c.name;
    ender.join();
    const std::string text = testing::read_file(log_file());
    const std::string last =
        "[zuvevu_ravud_desktop_lib::logging][INFO] [desktop] Diver ending: " + c.reason +
        "; exit code " + std::to_string(c.exit_code) + "\n";
    EXPECT_TRUE(text.ends_with(last)) << c.name << ":\n" << text;
  }
}

TEST_F(RunTest, SigtermSavesTheWindowStateAndClosesTheFileIndex) {
  auto opts = options();
  std::thread ender;
  std::atomic<bool> index_opened{false};
  opts.on_built = [&](const shell::App& built) {
    ender = std::thread([&index_opened, app = built] {
      std::promise<void> opened;
      app.post_to_main([&] {
        index_opened = files::open_file_manager(app, std::nullopt).has_value();
        opened.set_value();
      });
      opened.get_future().wait();
      ::kill(::getpid(), SIGTERM);
    });
  };
  EXPECT_EQ(run(std::move(opts)), 143);
  ender.join();
  ASSERT_TRUE(index_opened);

  const auto data = dir_.path() / ".local/share/ch.diver.desktop";
  EXPECT_TRUE(std::filesystem::exists(data / "files.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(data / "files.sqlite-wal")) << "the index was left open";
  const auto states = shell::parse_window_states(
      testing::read_file(dir_.path() / ".config/ch.diver.desktop/.window-state.json"));
  EXPECT_EQ(states.count("main"), 1u);
}

TEST_F(RunTest, ANameTakenByAnotherProcessDoesNotStopTheStart) {
  auto opts = options();
  // The squatter binds the name and never listens, as another local user could.
  const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, opts.instance_name.data(), opts.instance_name.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + opts.instance_name.size());
  ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr*>(&address), length), 0);

  bool built = false;
  opts.on_built = [&](const shell::App& app) {
    built = true;
    app.exit(0);
  };
  EXPECT_EQ(run_guarded(std::move(opts)), 0);
  ::close(squatter);
  EXPECT_TRUE(built);
  const std::string text = testing::read_file(log_file());
  EXPECT_NE(text.find("[single_instance][WARN] [desktop] the single-instance name '"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("starting without the single-instance guard\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace diver::lib
