// Every call is answered: a command whose task throws, fails an internal check or ends without an
// answer rejects the page's promise, with the text the panic report carries.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "commands/command_task.h"
#include "shell/panic.h"
#include "support/fake_app.h"

namespace diver {
namespace {

// How the test plugin's call fails, by its `how` argument.
void fail(const std::string& how) {
  // Three kinds of failure: an exception with a text, a panic, and a thrown number that has no
  // text to show. Any other value returns normally, which is how "silent" ends its task without an
  // answer.
  if (how == "throw") throw std::runtime_error("boom");
  if (how == "check") shell::panic("an internal check failed");
  if (how == "foreign") throw 42;
}

shell::Plugin failing_plugin() {
  shell::Plugin plugin;
  plugin.name = "desktop";
  plugin.dispatcher = [](shell::Invocation& call) {
    const std::string how = call.args.value("how", "");
    // Thrown in the dispatcher itself, before any task exists, so the guard around the dispatcher
    // has to answer and not the one around a task.
    if (how == "inline") throw std::logic_error("the dispatcher failed");
    if (how == "desktop road") {
      commands::spawn_command_task(call, [](const shell::Invocation&) -> shell::Reply {
        throw std::out_of_range("vector index out of range");
      });
      return true;
    }
    // The task owns the invocation, so the unanswered call lasts until the task ends. Returning
    // true claims the call although no answer has been given yet.
    EXPECT_TRUE(call.webview.app().runtime().spawn([call = std::move(call), how] {
      (void)call;
      fail(how);
    }));
    return true;
  };
  return plugin;
}

TEST(FailedCommand, AnswersWithThePanicsText) {
  // The hook can run on a worker thread while the test reads the list, so both take this lock.
  std::mutex mutex;
  std::vector<std::string> reported;
  auto previous = shell::set_panic_hook([&](const shell::PanicInfo& info) {
    std::lock_guard lock(mutex);
    reported.push_back(info.message.value_or("(no message)"));
  });
  {
    // The app lives in an inner block so that it is gone before the previous hook is put back and
    // before the mutex and list captured by reference end.
    testing::FakeAppOptions options;
    options.plugins.push_back(failing_plugin());
    testing::FakeApp fake(std::move(options));
    fake.open("main", "app://localhost/index.html");
    struct Case {
      const char* how;
      std::string answer;
      bool reported;
    };
    // A thrown number is answered with the same placeholder the hook above records. "silent" is no
    // panic: the page gets `kCommandUnanswered` and nothing is reported.
    const std::vector<Case> cases = {
        {"throw", "boom", true},
        {"check", "an internal check failed", true},
        {"foreign", "(no message)", true},
        {"inline", "the dispatcher failed", true},
        {"desktop road", "vector index out of range", true},
        {"silent", std::string(shell::kCommandUnanswered), false},
    };
    for (const auto& c : cases) {
      {
        std::lock_guard lock(mutex);
        reported.clear();
      }
      auto reply = fake.call("main", "plugin:desktop|info", nlohmann::json{{"how", c.how}}.dump());
      ASSERT_FALSE(reply) << c.how << " answered " << *reply;
      EXPECT_EQ(reply.error(), c.answer) << c.how;
      // The list is read as soon as the reply is there, so a report has to be made before its
      // answer is sent.
      std::lock_guard lock(mutex);
      EXPECT_EQ(reported,
                c.reported ? std::vector<std::string>{c.answer} : std::vector<std::string>{})
          << c.how;
    }
  }
  shell::set_panic_hook(std::move(previous));
}

}  // namespace
}  // namespace diver
