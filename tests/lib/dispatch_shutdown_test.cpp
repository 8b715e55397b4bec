// A call that reaches a command plugin once the runtime takes no more work is still answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files/mod.h"
#include "support/dispatch.h"
#include "support/fake_app.h"
#include "updates/mod.h"
#include "zuvevu/mod.h"

namespace diver::lib {
namespace {

TEST(DispatchAtShutdown, EveryPluginAnswersACallItCannotStart) {
  struct Case {
    testing::Dispatcher dispatcher;
    const char* label;
    const char* command;
    // A call without arguments uses json::object(), since an empty pair of braces would give a
    // JSON null instead of an object.
    nlohmann::json args;
  };
  const Case cases[] = {
      {files::dispatch_files_command,
       "files",
       "rename_item",
       {{"path", "/tmp/a"}, {"newName", "b"}}},
      {files::dispatch_files_command, "files", "read_directory", {{"path", "/tmp"}}},
      {zuvevu::dispatch_zuvevu_command, "files", "zuvevu_status", nlohmann::json::object()},
      {zuvevu::dispatch_zuvevu_command,
       "files",
       "zuvevu_download",
       {{"transferId", "t"},
        {"organizationId", "o"},
        {"fileId", "f"},
        {"name", "n"},
        {"destinationDirectory", "/tmp"}}},
      {updates::updates_invoke_handler, "update", "update_state", nlohmann::json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    testing::FakeApp fake;
    // Shutting the runtime down before the dispatch is what leaves the command unable to start.
    // The shutdown also uses this app up, so each case builds its own.
    fake.app().runtime().shutdown();
    // The time limit turns a call that gets no answer into a failed case instead of a test run
    // that hangs.
    auto outcome = testing::dispatch_and_wait(c.dispatcher, fake.app().core(), c.label, c.command,
                                              c.args, std::chrono::seconds(20));
    EXPECT_TRUE(outcome.handled);
    // The answer names the refused command, for example "rename_item: the app is shutting down".
    EXPECT_EQ(testing::dispatched_text(outcome),
              std::string(c.command) + ": the app is shutting down");
  }
}

}  // namespace
}  // namespace diver::lib
