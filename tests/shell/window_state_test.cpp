// Window-state persistence: only the accepted windows keep size, position, maximized and full
// screen across runs; visibility is never restored.
#include "shell/window_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "logging/log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver {
namespace {

using testing::FakeApp;

// The filter lets the plugin touch only the window labelled "main". The file is a parameter so
// that two apps built one after the other can stand for two runs over the same saved state.
testing::FakeAppOptions with_window_state(const std::filesystem::path& file) {
  testing::FakeAppOptions options;
  options.plugins.push_back(shell::window_state_plugin(
      {.file = file, .filter = [](std::string_view label) { return label == "main"; }}));
  return options;
}

// The built frame of 1440x900 differs from each size the tests set or save, so a size read back
// later shows whether it was restored or merely built.
shell::WindowOptions hidden(const std::string& label) {
  shell::WindowOptions options;
  options.label = label;
  options.url = shell::WebviewUrl::app("index.html");
  options.width = 1440;
  options.height = 900;
  options.visible = false;
  return options;
}

TEST(WindowState, RestoresTheMainWindowsFrameButNotItsVisibilityOrOtherWindows) {
  testing::TempDir dir;
  const auto file = dir / "config" / ".window-state.json";
  {
    // The first run lives in its own scope, so this app is gone before the saved file is read and
    // a second app starts on it.
    FakeApp fake(with_window_state(file));
    auto main = fake.app().create_window(hidden("main")).value();
    auto ball = fake.app().create_window(hidden("ball")).value();
    ASSERT_TRUE(main.show());
    ASSERT_TRUE(main.set_size({1000, 700}));
    ASSERT_TRUE(main.set_position({40, 30}));
    ASSERT_TRUE(ball.set_position({1800, 400}));
    fake.fake().pump();
    ASSERT_TRUE(fake.fake().user_close("main"));
    fake.fake().pump();
  }
  auto saved = shell::parse_window_states(testing::read_file(file));
  // The ball was moved too, yet has no entry, because the filter turns its label down.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.at("main"), (shell::SavedWindowState{{1000, 700}, {40, 30}, false, false}));

  FakeApp fake(with_window_state(file));
  ASSERT_TRUE(fake.app().create_window(hidden("main")));
  ASSERT_TRUE(fake.app().create_window(hidden("ball")));
  auto main = fake.fake().window("main");
  EXPECT_EQ(main->size, (shell::PhysicalSize{1000, 700}));
  EXPECT_EQ(main->position, (shell::PhysicalPosition{40, 30}));
  // The window was shown in the first run; it stays hidden here since that is how it was built.
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(fake.fake().window("ball")->position, (shell::PhysicalPosition{0, 0}));
}

TEST(WindowState, AMaximizedWindowKeepsItsNormalFrame) {
  testing::TempDir dir;
  const auto file = dir / ".window-state.json";
  {
    FakeApp fake(with_window_state(file));
    auto main = fake.app().create_window(hidden("main")).value();
    ASSERT_TRUE(main.set_size({1200, 800}));
    // Pumped before maximize(), so that the 1200x800 size is dealt with while the window is still
    // in its normal state.
    fake.fake().pump();
    ASSERT_TRUE(main.maximize());
    ASSERT_TRUE(main.set_size({1920, 1040}));  // what maximizing does to the size
    fake.fake().pump();
    ASSERT_TRUE(fake.fake().user_close("main"));
  }
  auto saved = shell::parse_window_states(testing::read_file(file));
  EXPECT_EQ(saved.at("main").size, (shell::PhysicalSize{1200, 800}));
  EXPECT_TRUE(saved.at("main").maximized);
}

TEST(WindowState, SkipsEntriesThatDoNotReadAsAState) {
  // Faulty entries are dropped one by one: text for a width, a width of 0 and an array in place of
  // an object. "main" survives with a negative x, and its absent full screen value reads as false.
  auto states = shell::parse_window_states(R"({
    "main": {"width": 800, "height": 600, "x": -20, "y": 10, "maximized": true},
    "bad": {"width": "wide", "height": 600, "x": 0, "y": 0},
    "zero": {"width": 0, "height": 600, "x": 0, "y": 0},
    "list": [1, 2]
  })");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main"), (shell::SavedWindowState{{800, 600}, {-20, 10}, true, false}));
  EXPECT_TRUE(shell::parse_window_states("{not json").empty());
}

// Releases a reader that waits in open() on `fifo` after a generous deadline, so that a fault
// fails the test instead of hanging it; says whether it had to.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::filesystem::path fifo)
      : thread_([this, fifo = std::move(fifo)] {
          std::unique_lock lock(mutex_);
          if (wake_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
          fired_ = true;
          // Opening the write end completes a reader's blocked open(), and closing it gives that
          // reader end of file. With O_NONBLOCK the call fails at once if no reader has the FIFO
          // open, so the watchdog cannot get stuck itself.
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }) {}
  ~FifoWatchdog() { stop(); }
  // done_ changes under the mutex, so the waiting thread cannot miss it between its check and its
  // sleep. After the join fired_ is final. A second call, as from the destructor, finds nothing to
  // join and returns the same answer.
  bool stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  // Declared last so that the mutex, the condition variable and both flags exist before the thread
  // starts using them.
  std::thread thread_;
};

struct UnreadableCase {
  const char* name;
  std::function<void(const std::filesystem::path& file)> make;
};

TEST(WindowState, AnUnreadableFileIsKeptAsideAndTheWindowStartsFromItsBuiltFrame) {
  const UnreadableCase cases[] = {
      {"FIFO", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"link to /dev/zero",
       [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); }},
      {"not JSON", [](const std::filesystem::path& f) { testing::write_file(f, "{\"main\": {"); }},
      {"not an object", [](const std::filesystem::path& f) { testing::write_file(f, "[1, 2]"); }},
      {"deeply nested",
       [](const std::filesystem::path& f) {
         // Balanced brackets, 200,000 deep: the depth is the trouble here, not the syntax.
         testing::write_file(
             f, "{\"main\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}");
       }},
  };
  for (const UnreadableCase& c : cases) {
    testing::TempDir dir;
    testing::TempDir logs;
    log::FileLoggerOptions options;
    options.folder = logs.path();
    ASSERT_TRUE(log::install_file_logger(std::move(options)));
    const auto file = dir / ".window-state.json";
    c.make(file);
    // lstat() looks at the entry itself, so for the link the inode is the link's and not that of
    // /dev/zero.
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0) << c.name;
    {
      FakeApp fake(with_window_state(file));
      // Must run before the window is created, because that is the step a FIFO without a writer
      // could block.
      FifoWatchdog watchdog(file);
      ASSERT_TRUE(fake.app().create_window(hidden("main"))) << c.name;
      EXPECT_FALSE(watchdog.stop()) << c.name << ": creating main waited on the file";
      EXPECT_EQ(fake.fake().window("main")->size, (shell::PhysicalSize{1440, 900})) << c.name;
    }
    log::uninstall_logger();
    struct stat aside {};
    ASSERT_EQ(::lstat((dir / ".window-state.json.corrupt").c_str(), &aside), 0) << c.name;
    // An equal inode shows that the entry was renamed, not copied to a new file.
    EXPECT_EQ(aside.st_ino, before.st_ino) << c.name;
    const std::string text = testing::read_file(logs / "desktop.log");
    EXPECT_NE(text.find("[WARN] [desktop] could not read .window-state.json: "), std::string::npos)
        << c.name << ": " << text;
    EXPECT_NE(text.find("; kept it as .window-state.json.corrupt and started from the defaults\n"),
              std::string::npos)
        << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace diver
