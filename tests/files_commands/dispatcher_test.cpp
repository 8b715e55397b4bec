/*
 * Tests the dispatcher of the files commands, mostly by calling it directly and waiting for its
 * reply. The tests fix which names it claims, the order in which a bad call is refused (arguments,
 * then the unopened index for commands that need it, then the window) and the exact JSON of simple
 * replies. The progress and cancel test shares one operation state with the commands it calls. The
 * last test goes through the app's channel instead, with an open window and a managed database,
 * and works on real files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "context/permissions.h"
#include "files/db/file_database.h"
#include "files/db/schema.h"
#include "files/mod.h"
#include "files/operation_state.h"
#include "files/path_safety.h"
#include "support/dispatch.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::WorkDir;

// Calls the dispatcher directly, as the shell does once the permission tables let a call by,
// and waits for the answer with a generous deadline.
testing::Dispatched invoke(FakeApp& fake, const std::string& label, const std::string& command,
                           nlohmann::json args = nlohmann::json::object()) {
  return testing::dispatch_and_wait(dispatch_files_command, fake.app().core(), label, command,
                                    std::move(args), std::chrono::seconds(20));
}

// Folds the three outcomes into one string, so a comparison with an expected error fails with
// readable text when the call resolved or got no reply.
std::string rejection(const testing::Dispatched& outcome) {
  if (!outcome.reply) return "<no reply>";
  // The first star opens the optional reply, the second the result inside it, which holds JSON
  // text on success.
  return *outcome.reply ? "<resolved " + **outcome.reply + ">" : outcome.reply->error();
}

// Ties the permission list to the dispatcher: a listed name must be recognised and also have a
// body. A new command therefore means changing the count here too.
TEST(FilesDispatcher, KnowsAllSixtyOneNamesExactly) {
  ASSERT_EQ(context::files_commands().size(), 61u);
  for (auto name : context::files_commands()) {
    EXPECT_TRUE(is_files_command_name(name)) << name;
    EXPECT_TRUE(files_command_available(name)) << name << " has no body";
  }
  // One change per name: a capital, a trailing space, a letter short, a letter too many, all
  // capitals.
  for (auto name : {"Add_tag", "add_tag ", "add_ta", "remove_file_from_projects", "ADD_TAG"})
    EXPECT_FALSE(is_files_command_name(name)) << name;
}

// An unknown name comes back as not handled rather than as an error, so the caller can give its
// own answer.
TEST(FilesDispatcher, NamesThatAreNoCommandAreLeftToTheChannel) {
  FakeApp fake;
  for (auto name : {"Add_tag", "add_tag ", "move_fil", "open_trashes", "x"}) {
    auto outcome = invoke(fake, "files", name);
    EXPECT_FALSE(outcome.handled) << name;
  }
}

// The calls come from "main", which these commands do not serve. If the guard ran first, each row
// would read "not available in window main"; the other texts show which check answered before it.
TEST(FilesDispatcher, ArgumentErrorsComeBeforeTheWindowGuard) {
  FakeApp fake;
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string expected;
  };
  // Some commands appear twice to show two stages. open_file with "7" stops at the argument type,
  // with 7 it gets as far as the missing index. read_directory without a path stops at the
  // arguments, with one it reaches the guard. For bytes, 256 and -1 lie just outside the u8 range
  // of 0 to 255. Arguments written as {} are null, not an empty object, and must still give the
  // missing-key error.
  const std::vector<Case> cases = {
      {"read_directory",
       {},
       "invalid args `path` for command `read_directory`: command read_directory missing required "
       "key path"},
      {"move_file",
       {{"source", "/a"}},
       "invalid args `destination` for command `move_file`: command move_file missing required key "
       "destination"},
      {"rename_item",
       {{"path", 5}, {"newName", "x"}},
       "invalid args `path` for command `rename_item`: invalid type: integer `5`, expected a "
       "string"},
      {"delete_item",
       {{"path", nullptr}},
       "invalid args `path` for command `delete_item`: invalid type: null, expected a string"},
      {"write_file_bytes",
       {{"path", "/tmp/x"}, {"bytes", {1, 256}}},
       "invalid args `bytes` for command `write_file_bytes`: invalid value: integer `256`, "
       "expected u8"},
      {"write_file_bytes",
       {{"path", "/tmp/x"}, {"bytes", {-1}}},
       "invalid args `bytes` for command `write_file_bytes`: invalid value: integer `-1`, expected "
       "u8"},
      {"write_file_bytes",
       {{"path", "/tmp/x"}, {"bytes", "AAEC"}},
       "invalid args `bytes` for command `write_file_bytes`: invalid type: string \"AAEC\", "
       "expected a sequence"},
      // A folder listing does not need the index: with the index closed the guard answers.
      {"read_directory", {{"path", "/tmp"}}, "not available in window main"},
      // The file index's own commands are routed to it and take the same road.
      {"get_indexer_status",
       {},
       "state not managed for field `state` on command `get_indexer_status`. You must call "
       "`.manage()` before using this command"},
      {"create_folder", {{"path", "/tmp/x"}}, "not available in window main"},
      {"resolve_directory_path",
       {{"path", "~"}},
       "invalid args `currentPath` for command `resolve_directory_path`: command "
       "resolve_directory_path missing required key currentPath"},
      {"suggest_directory_paths",
       {{"query", "x"}, {"currentPath", "/"}, {"limit", 2}},
       "state not managed for field `state` on command `suggest_directory_paths`. You must call "
       "`.manage()` before using this command"},
      {"open_file",
       {{"id", "7"}},
       "invalid args `id` for command `open_file`: invalid type: string \"7\", expected i64"},
      {"open_file",
       {{"id", 7}},
       "state not managed for field `state` on command `open_file`. You must call `.manage()` "
       "before using this command"},
      {"show_in_folder", {{"path", "/tmp/x"}}, "not available in window main"},
      {"get_system_info", {}, "not available in window main"},
      {"file_operation_progress", {}, "not available in window main"},
      {"cancel_file_operation", {}, "not available in window main"},
      {"get_drag_icon_path", {}, "not available in window main"},
  };
  for (const auto& c : cases) {
    auto outcome = invoke(fake, "main", c.command, c.args);
    EXPECT_TRUE(outcome.handled) << c.command;
    EXPECT_EQ(rejection(outcome), c.expected) << c.command;
  }
}

// The first expectation needs counters that no earlier operation in this process has touched,
// because a finished operation leaves its numbers behind.
TEST(FilesDispatcher, InlineProgressAndCancel) {
  FakeApp fake;
  auto& state = file_operation_state();
  auto progress = invoke(fake, "files", "file_operation_progress");
  ASSERT_TRUE(progress.reply && *progress.reply);
  EXPECT_EQ(**progress.reply, R"({"active":false,"completed":0,"total":0,"bytes_copied":0})");
  auto cancel = invoke(fake, "files", "cancel_file_operation");
  ASSERT_TRUE(cancel.reply && *cancel.reply);
  EXPECT_EQ(**cancel.reply, "null");
  // Cancelling with nothing running resolves to null but records no request.
  EXPECT_FALSE(state.cancel_requested.load());

  // While an operation runs, cancel sets the request and the counters show through.
  auto operation = begin_file_operation(state, 4);
  ASSERT_TRUE(operation);
  // Stands in for a worker that has finished one of the four items announced above.
  state.completed.store(1);
  invoke(fake, "files", "cancel_file_operation");
  EXPECT_TRUE(state.cancel_requested.load());
  progress = invoke(fake, "files", "file_operation_progress");
  EXPECT_EQ(**progress.reply, R"({"active":true,"completed":1,"total":4,"bytes_copied":0})");
  // Finishing clears only the active flag in the reply; 1 of 4 stays readable.
  operation->finish();
  // The counters of the last operation stay for the page's last poll.
  progress = invoke(fake, "files", "file_operation_progress");
  EXPECT_EQ(**progress.reply, R"({"active":false,"completed":1,"total":4,"bytes_copied":0})");
}

TEST(FilesDispatcher, DragIconPathIsAnAbsolutePath) {
  FakeApp fake;
  auto outcome = invoke(fake, "files", "get_drag_icon_path");
  ASSERT_TRUE(outcome.reply && *outcome.reply) << rejection(outcome);
  // The reply is a JSON string, so it is parsed to remove quotes and escapes before being used as
  // a path.
  auto path = nlohmann::json::parse(**outcome.reply).get<std::string>();
  EXPECT_TRUE(fs::path(path).is_absolute());
  EXPECT_TRUE(path.ends_with("/icons/128x128.png"));
  // The build puts the drag image there, and it is a PNG.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  // The eight bytes are the PNG signature. A shorter file leaves zero bytes in the buffer and
  // fails the comparison.
  std::string signature(8, '\0');
  in.read(signature.data(), 8);
  EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8));
}

// Each step works on what the one before it left: sub is created, a.bin written in it, read,
// renamed to b.pdf, moved up as c.pdf, listed and deleted. The asserts stop the test at the first
// failure because later steps would then mean nothing.
TEST(FilesDispatcher, CommandsRunThroughTheChannelInTheFilesWindow) {
  FakeApp fake;
  fake.open("files", "app://localhost/files.html");
  testing::TempDir db_dir;
  auto pool = db::open_file_database(db_dir.path());
  ASSERT_TRUE(pool) << pool.error();
  // Managing the database is what opens the index; without it the commands that need it answer
  // with the managed-state text.
  fake.app().manage(std::make_shared<FileDatabase>(FileDatabase{*pool}));
  WorkDir dir;
  const auto args = [](nlohmann::json value) { return value.dump(); };

  auto made = fake.call("files", "plugin:files|create_folder", args({{"path", dir.text("sub")}}));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, "null");
  auto wrote = fake.call("files", "plugin:files|write_file_bytes",
                         args({{"path", dir.text("sub/a.bin")}, {"bytes", {37, 80, 68, 70}}}));
  ASSERT_TRUE(wrote) << wrote.error();
  auto read =
      fake.call("files", "plugin:files|read_file_bytes", args({{"path", dir.text("sub/a.bin")}}));
  ASSERT_TRUE(read) << read.error();
  // The bytes are the ASCII codes of %PDF and return as a plain array of numbers without spaces.
  EXPECT_EQ(*read, "[37,80,68,70]");
  auto renamed = fake.call("files", "plugin:files|rename_item",
                           args({{"path", dir.text("sub/a.bin")}, {"newName", "b.pdf"}}));
  ASSERT_TRUE(renamed) << renamed.error();
  auto moved =
      fake.call("files", "plugin:files|move_file",
                args({{"source", dir.text("sub/b.pdf")}, {"destination", dir.text("c.pdf")}}));
  ASSERT_TRUE(moved) << moved.error();
  auto listed =
      fake.call("files", "plugin:files|read_directory", args({{"path", dir.path().string()}}));
  ASSERT_TRUE(listed) << listed.error();
  auto json = nlohmann::json::parse(*listed);
  ASSERT_EQ(json.size(), 2u);
  // The folder comes first although c.pdf would precede sub by name.
  EXPECT_EQ(json[0]["name"], "sub");
  EXPECT_EQ(json[1]["name"], "c.pdf");
  auto deleted =
      fake.call("files", "plugin:files|delete_item", args({{"path", dir.text("c.pdf")}}));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(fs::exists(dir / "c.pdf"));
  // The refusal text of the path rules must reach the page unchanged through the channel.
  auto refused = fake.call("files", "plugin:files|delete_item",
                           args({{"path", (testing::test_home() / ".config").string()}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), path_messages::kProtectedRoot);
}

}  // namespace
}  // namespace diver::files
