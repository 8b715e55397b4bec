// The statistics of the index, and the road every command on the index's tables takes before
// the index is open.
#include <gtest/gtest.h>

#include "index_commands_fixture.h"
#include "support/dispatch.h"
#include "support/fake_app.h"

namespace diver::files::testing {
namespace {

using DbStats = IndexCommandsFixture;

// The replies are compared as text, so the order of the keys is part of what is checked.
TEST_F(DbStats, CountsRowsOfFilesProjectsAndTagsInKeyOrder) {
  EXPECT_EQ(ok("get_db_stats"), R"({"files_count":0,"projects_count":0,"tags_count":0})");
  // The folder's row counts as a file: with a.txt and b.txt it makes files_count 3.
  file_row("/data/folder", 1, true);
  const auto file = file_row("/data/folder/a.txt");
  file_row("/data/b.txt");
  for (auto name : {"empty one", "empty two"})
    ASSERT_TRUE(call("create_project", {{"name", name}}));
  ASSERT_TRUE(call("add_tag", {{"fileId", file}, {"tagName", "linked"}}));
  // Inserted directly so that the tag has no file. A count taken through the file links would give
  // 1 instead of 2.
  exec("INSERT INTO tags (name) VALUES ('unlinked')");
  EXPECT_EQ(ok("get_db_stats"), R"({"files_count":3,"projects_count":2,"tags_count":2})");
  // The index is open here, so the window guard is what refuses.
  EXPECT_EQ(error("get_db_stats", nlohmann::json::object(), "main"),
            "not available in window main");
}

// The calls carry complete arguments, since an argument error would be answered before the missing
// state.
TEST(IndexTableCommands, BeforeTheIndexOpensEachFailsWithTheManagedStateText) {
  diver::testing::FakeApp fake;
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"search_files", {{"query", "x"}}},
      {"get_all_files", {}},
      {"start_smart_scan", {}},
      {"scan_directory", {{"path", "/tmp"}}},
      {"add_tag", {{"fileId", 1}, {"tagName", "t"}}},
      {"add_tag_to_path", {{"path", "/tmp/x"}, {"tagName", "t"}}},
      {"remove_tag", {{"fileId", 1}, {"tagId", 1}}},
      {"update_tag", {{"id", 1}, {"name", "t"}}},
      {"delete_tag", {{"id", 1}}},
      {"get_all_tags", {}},
      {"create_project", {{"name", "p"}}},
      {"delete_project", {{"id", 1}}},
      {"get_all_projects", {}},
      {"get_project_files", {{"projectId", 1}}},
      {"get_unassigned_files", {}},
      {"assign_file_to_project", {{"fileId", 1}, {"projectId", 1}, {"x", 0}, {"y", 0}}},
      {"assign_project_to_path", {{"path", "/tmp/x"}, {"projectId", 1}}},
      {"remove_file_from_project", {{"fileId", 1}, {"projectId", 1}}},
      {"update_file_position", {{"fileId", 1}, {"projectId", 1}, {"x", 0}, {"y", 0}}},
      {"get_db_stats", {}},
  };
  // Entries written as {} arrive as null and are turned into an empty object before the call.
  for (const auto& [command, args] : calls) {
    // From another window: the closed index is reported before the window.
    auto outcome = diver::testing::dispatch_and_wait(
        dispatch_files_command, fake.app().core(), "main", command,
        args.is_null() ? nlohmann::json::object() : args, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.handled) << command;
    auto& reply = outcome.reply;
    // The first half asks for an answer at all, the second for a failed one; error() may be read
    // only after both hold.
    ASSERT_TRUE(reply && !*reply) << command;
    EXPECT_EQ(reply->error(), "state not managed for field `state` on command `" + command +
                                  "`. You must call `.manage()` before using this command");
  }
}

}  // namespace
}  // namespace diver::files::testing
