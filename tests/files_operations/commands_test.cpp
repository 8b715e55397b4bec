// The file-operation commands on the dispatcher's road: arguments, then the window, then the
// path rules, then the blocking body, with the replies as the page reads them.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/common/services.h"
#include "files/mod.h"
#include "files/path_safety.h"
#include "fixture.h"
#include "support/dispatch.h"
#include "support/fake_app.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::read_file;
using testing::WorkDir;
using testing::write_file;

// "<resolved …>" or the rejection text.
std::string call(FakeApp& fake, const std::string& label, const std::string& command,
                 nlohmann::json args) {
  // Waits up to 30 seconds for the reply, since the blocking body answers later than the call.
  // Success and rejection both become text, so a table can compare them directly.
  return testing::dispatched_text(
      testing::dispatch_and_wait(dispatch_files_command, fake.app().core(), label, command,
                                 std::move(args), std::chrono::seconds(30)),
      "<resolved ", ">");
}

// Gives each test a fake app with the file services registered, an empty work folder, and direct
// access to the operation state and the trash, so that a test can check effects the reply does not
// show.
struct Commands : ::testing::Test {
  FakeApp fake;
  WorkDir dir;
  std::shared_ptr<FileOperationState> state = std::make_shared<FileOperationState>();
  // Built from dir, so it must be declared after it: members are initialised in the order of
  // declaration.
  std::shared_ptr<testing::FolderTrash> trash =
      std::make_shared<testing::FolderTrash>(dir / ".bin");
  void SetUp() override {
    auto services = std::make_shared<FilesServices>();
    services->trash = trash;
    // The services get a bare pointer, while the fixture keeps ownership of the state. It must
    // therefore live as long as commands can run.
    services->operations = state.get();
    fake.app().manage(services);
  }
};

// Rows are arranged so that an early stage hides a later one. The first three calls come from a
// window that lacks these commands, yet the argument error is what comes back.
TEST_F(Commands, ArgumentsThenWindowThenPathRules) {
  const std::string home = testing::test_home().string();
  struct Case {
    std::string label, command;
    nlohmann::json args;
    std::string expected;
  };
  // The "Replace" row passes as a string argument and is refused later, because policy names are
  // case-sensitive. None of the sources under dir exist, and no row reports that: the refusals
  // come before the items are looked at.
  const std::vector<Case> cases = {
      {"main",
       "move_items",
       {{"destinationDirectory", "/x"}},
       "invalid args `sources` for command `move_items`: command move_items missing required key "
       "sources"},
      {"main",
       "copy_items",
       {{"sources", {"/a"}}, {"destinationDirectory", "/x"}, {"conflictPolicy", 3}},
       "invalid args `conflictPolicy` for command `copy_items`: invalid type: integer `3`, "
       "expected "
       "a string"},
      {"main",
       "save_generated_file",
       {{"destinationDirectory", "/x"}, {"fileName", "a"}, {"bytes", {300}}},
       "invalid args `bytes` for command `save_generated_file`: invalid value: integer `300`, "
       "expected u8"},
      {"main",
       "batch_rename_items",
       {{"paths", nlohmann::json::array()}, {"prefix", "a"}, {"suffix", ""}},
       "not available in window main"},
      {"main",
       "preferred_drop_operation",
       {{"sources", nlohmann::json::array()}, {"destinationDirectory", "/x"}},
       "not available in window main"},
      {"files",
       "move_items",
       {{"sources", {home + "/Documents"}}, {"destinationDirectory", home}},
       std::string(path_messages::kProtectedRoot)},
      {"files",
       "copy_items",
       {{"sources", {"relative"}}, {"destinationDirectory", home}},
       std::string(path_messages::kNotAbsolute)},
      {"files",
       "copy_items",
       {{"sources", {dir.text("a")}}, {"destinationDirectory", home + "/.ssh"}},
       std::string(path_messages::kStartupOrCredentials)},
      {"files",
       "copy_file",
       {{"source", dir.text("a")}, {"destination", "/usr/x"}},
       std::string(path_messages::kSystemFolder)},
      {"files",
       "copy_items",
       {{"sources", {dir.text("a")}},
        {"destinationDirectory", dir.path().string()},
        {"conflictPolicy", "Replace"}},
       "Invalid conflict policy"},
      {"files",
       "find_file_conflicts",
       {{"sources", nlohmann::json::array()}, {"destinationDirectory", dir.text("none")}},
       "Destination is not a directory: " + dir.text("none")},
      {"files",
       "save_generated_file",
       {{"destinationDirectory", home + "/.config/autostart"},
        {"fileName", "x.desktop"},
        {"bytes", nlohmann::json::array()}},
       std::string(path_messages::kStartupOrCredentials)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(fake, c.label, c.command, c.args), c.expected) << c.command;
  // No refused call reached the point where an operation counts its items.
  EXPECT_EQ(state->total.load(), 0u);
}

// Covers a key file, a whole key folder and a link to a key, through copy, move, single-file copy
// and archive creation. All must give the same refusal, as any of them would put the key where
// other programs can read it.
TEST_F(Commands, KeyMaterialIsNoSourceOfACopyOrMove) {
  const fs::path home = testing::test_home();
  fs::create_directories(home / ".ssh");
  fs::create_directories(home / ".gnupg");
  write_file(home / ".ssh/id_ed25519", "private");
  write_file(home / ".gnupg/secring.gpg", "private");
  // A link outside that leads to a key is judged by where it leads.
  fs::create_symlink(home / ".ssh/id_ed25519", dir / "innocent.txt");
  const std::string refused(path_messages::kStartupOrCredentials);
  const std::string to = dir.text("out");
  // The destination exists and is allowed, so the refusal can only come from the source.
  fs::create_directories(dir / "out");
  struct Case {
    std::string command;
    nlohmann::json args;
  };
  const std::vector<Case> cases = {
      {"copy_items",
       {{"sources", {(home / ".ssh/id_ed25519").string()}}, {"destinationDirectory", to}}},
      {"copy_items", {{"sources", {(home / ".ssh").string()}}, {"destinationDirectory", to}}},
      {"copy_items", {{"sources", {dir.text("innocent.txt")}}, {"destinationDirectory", to}}},
      {"move_items",
       {{"sources", {(home / ".gnupg/secring.gpg").string()}}, {"destinationDirectory", to}}},
      {"copy_file", {{"source", (home / ".ssh/id_ed25519").string()}, {"destination", to + "/k"}}},
      {"copy_file", {{"source", dir.text("innocent.txt")}, {"destination", to + "/k"}}},
      {"create_zip_archive",
       {{"sources", {(home / ".gnupg").string()}},
        {"destinationDirectory", to},
        {"archiveName", "k.zip"}}},
      // A saved file has no source; it cannot be put among the keys either.
      {"save_generated_file",
       {{"destinationDirectory", (home / ".ssh").string()},
        {"fileName", "id_rsa"},
        {"bytes", {1}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(fake, "files", c.command, c.args), refused) << c.command << " " << c.args.dump();
  // Nothing may be left behind, not even a partly written archive.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  // The refused move must not have taken its source away either.
  EXPECT_EQ(read_file(home / ".gnupg/secring.gpg"), "private");
  // The test home is not the per-test work folder, so the planted keys are removed by hand.
  fs::remove(home / ".ssh/id_ed25519");
  fs::remove(home / ".gnupg/secring.gpg");
}

// A replace sends the old item to the trash: a place that may not be deleted is not replaced.
TEST_F(Commands, ReplaceRefusesWhatCouldNotBeDeleted) {
  const fs::path home = testing::test_home();
  // The expected text is taken from a real delete attempt rather than spelled out, which ties the
  // two rules together: a replace must refuse with the reason a delete gives.
  const std::string refusal =
      call(fake, "files", "delete_item", {{"path", (home / "Documents").string()}});
  // Stops the test here if the delete went through, since the replace checks below would then
  // prove nothing.
  ASSERT_FALSE(refusal.starts_with("<resolved")) << "the user's Documents folder is not deleted";
  write_file(home / "Documents/kept.txt", "mine");
  const auto before = testing::snapshot(home / "Documents");
  // The source has the same name as the protected folder, so copying it into the home would
  // replace exactly that folder.
  fs::create_directories(dir / "Documents");
  write_file(dir / "Documents/new.txt", "new");
  // Both commands run on the same files, which works only because each refusal leaves source,
  // destination and trash as they were.
  for (const char* command : {"copy_items", "move_items"}) {
    SCOPED_TRACE(command);
    const std::string reply = call(fake, "files", command,
                                   {{"sources", {dir.text("Documents")}},
                                    {"destinationDirectory", home.string()},
                                    {"conflictPolicy", "replace"}});
    // The call itself succeeds and the refusal is listed as the failure of one item. Ordered JSON
    // keeps the keys in the order of the reply, since the texts are compared.
    const nlohmann::ordered_json expected = {
        {"completed", 0},
        {"skipped", 0},
        {"destinations", nlohmann::json::array()},
        {"failures", {{{"path", dir.text("Documents")}, {"error", refusal}}}}};
    EXPECT_EQ(reply, "<resolved " + expected.dump() + ">");
    EXPECT_EQ(testing::snapshot(home / "Documents"), before);
    // The refusal must come before the trash is asked, not from it.
    EXPECT_TRUE(trash->handed().empty());
    EXPECT_EQ(read_file(dir / "Documents/new.txt"), "new");
  }
  // Documents is shared beyond this test, so the added file is taken out again.
  fs::remove(home / "Documents/kept.txt");
}

// One continuous story: each reply depends on the files the earlier calls left in "to", so
// reordering the steps changes the expected names and counts.
TEST_F(Commands, RepliesAsThePageReadsThem) {
  write_file(dir / "a.txt", "a");
  fs::create_directories(dir / "to");
  write_file(dir / "to/a.txt", "old");
  // The braces make a one-element array, not a plain string.
  const nlohmann::json sources = {dir.text("a.txt")};
  const std::string to = dir.text("to");
  EXPECT_EQ(call(fake, "files", "preferred_drop_operation",
                 {{"sources", sources}, {"destinationDirectory", to}}),
            "<resolved \"move\">");
  // Compares the raw text, so key names and their order are part of what is checked.
  EXPECT_EQ(call(fake, "files", "find_file_conflicts",
                 {{"sources", sources}, {"destinationDirectory", to}}),
            "<resolved [{\"source\":\"" + dir.text("a.txt") + "\",\"destination\":\"" + to +
                "/a.txt\"}]>");
  // Without a policy a copy keeps both items: the new one becomes "a - Copy.txt" and the old a.txt
  // stays.
  EXPECT_EQ(call(fake, "files", "copy_items", {{"sources", sources}, {"destinationDirectory", to}}),
            "<resolved {\"completed\":1,\"skipped\":0,\"destinations\":[\"" + to +
                "/a - Copy.txt\"],\"failures\":[]}>");
  // The counters keep their last values after the operation ends and only active turns false. One
  // byte was copied because a.txt contains the single letter "a".
  EXPECT_EQ(call(fake, "files", "file_operation_progress", nlohmann::json::object()),
            "<resolved {\"active\":false,\"completed\":1,\"total\":1,\"bytes_copied\":1}>");
  // A null policy counts as not given, and the default of a move is to skip, unlike the copy
  // above. The source stays, which the next call needs.
  EXPECT_EQ(call(fake, "files", "move_items",
                 {{"sources", sources}, {"destinationDirectory", to}, {"conflictPolicy", nullptr}}),
            "<resolved {\"completed\":0,\"skipped\":1,\"destinations\":[],\"failures\":[]}>");
  EXPECT_EQ(
      call(fake, "files", "move_items",
           {{"sources", sources}, {"destinationDirectory", to}, {"conflictPolicy", "replace"}}),
      "<resolved {\"completed\":1,\"skipped\":0,\"destinations\":[\"" + to +
          "/a.txt\"],\"failures\":[]}>");
  // The new content is in place and the trash was handed exactly the old file, once.
  EXPECT_EQ(read_file(dir / "to/a.txt"), "a");
  EXPECT_EQ(trash->handed(), std::vector<fs::path>{dir / "to/a.txt"});
  // Copying a file onto itself makes a numbered copy. "a - Copy.txt" exists since the earlier
  // copy, so the next free name is "a - Copy (2).txt".
  EXPECT_EQ(
      call(fake, "files", "copy_file", {{"source", to + "/a.txt"}, {"destination", to + "/a.txt"}}),
      "<resolved {\"completed\":1,\"skipped\":0,\"destinations\":[\"" + to +
          "/a - Copy (2).txt\"],\"failures\":[]}>");
  EXPECT_EQ(call(fake, "files", "batch_rename_items",
                 {{"paths", {to + "/a.txt"}}, {"prefix", "new "}, {"suffix", ""}}),
            "<resolved [\"" + to + "/new a.txt\"]>");
  // The rename just before took "new a.txt", so the saved file is numbered.
  EXPECT_EQ(call(fake, "files", "save_generated_file",
                 {{"destinationDirectory", to}, {"fileName", "new a.txt"}, {"bytes", {104, 105}}}),
            "<resolved \"" + to + "/new a (1).txt\">");
  EXPECT_EQ(read_file(dir / "to/new a (1).txt"), "hi");
}

}  // namespace
}  // namespace diver::files
