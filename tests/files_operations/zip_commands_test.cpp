// The two ZIP commands on the dispatcher's road: arguments, window, path rules, then the work,
// with the replies as the page reads them.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/common/services.h"
#include "files/mod.h"
#include "files/path_safety.h"
#include "fixture.h"
#include "support/dispatch.h"
#include "support/fake_app.h"
#include "zip_writer.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::WorkDir;

// Sends commands through dispatch_files_command on a fake app and compares each reply as one
// string, so refusals and results share one table. A resolved value arrives wrapped as "<resolved
// …>", while a refusal is the bare error text. The rows run in order on one app and one work
// folder, and the last two depend on each other: the first unpacks photos.zip into a folder, the
// next packs that folder again.
std::string call(FakeApp& fake, const std::string& label, const std::string& command,
                 nlohmann::json args) {
  return testing::dispatched_text(
      testing::dispatch_and_wait(dispatch_files_command, fake.app().core(), label, command,
                                 std::move(args), std::chrono::seconds(60)),
      "<resolved ", ">");
}

struct ZipCommands : ::testing::Test {
  FakeApp fake;
  WorkDir dir;
  // The services are handed to the fake app before the test body, so they are in place when the
  // first command is dispatched.
  void SetUp() override { fake.app().manage(std::make_shared<FilesServices>()); }
};

TEST_F(ZipCommands, ChecksComeInTheirOrderAndRepliesArePaths) {
  const std::string home = testing::test_home().string();
  const std::string archive = dir.text("photos.zip");
  testing::write_raw_zip(archive, {testing::RawEntry{.name = "a.txt", .data = "a"}});
  struct Case {
    std::string label, command;
    nlohmann::json args;
    std::string expected;
  };
  // The first row comes from window main and lacks an argument, yet its answer is about the
  // argument; with the arguments complete the same window is refused. So arguments are checked
  // before the window, and a change of that order shows here. The archive path "/" is absolute but
  // has no file name to derive a folder from, which gives the name error.
  const std::vector<Case> cases = {
      {"main",
       "extract_zip_archive",
       {{"archivePath", archive}},
       "invalid args `destinationDirectory` for command `extract_zip_archive`: command "
       "extract_zip_archive missing required key destinationDirectory"},
      {"main",
       "extract_zip_archive",
       {{"archivePath", archive}, {"destinationDirectory", dir.text("")}},
       "not available in window main"},
      {"main",
       "create_zip_archive",
       {{"sources", {archive}}, {"destinationDirectory", dir.text("")}, {"archiveName", "a.zip"}},
       "not available in window main"},
      {"files",
       "extract_zip_archive",
       {{"archivePath", "relative.zip"}, {"destinationDirectory", dir.text("")}},
       std::string(path_messages::kNotAbsolute)},
      {"files",
       "extract_zip_archive",
       {{"archivePath", archive}, {"destinationDirectory", "/usr"}},
       std::string(path_messages::kSystemFolder)},
      {"files",
       "extract_zip_archive",
       {{"archivePath", "/"}, {"destinationDirectory", dir.text("")}},
       "Invalid ZIP name"},
      {"files",
       "create_zip_archive",
       {{"sources", {"relative"}},
        {"destinationDirectory", dir.text("")},
        {"archiveName", "a.zip"}},
       std::string(path_messages::kNotAbsolute)},
      {"files",
       "create_zip_archive",
       {{"sources", {archive}}, {"destinationDirectory", home + "/.ssh"}, {"archiveName", "a.zip"}},
       std::string(path_messages::kStartupOrCredentials)},
      {"files",
       "extract_zip_archive",
       {{"archivePath", archive}, {"destinationDirectory", dir.path().string()}},
       "<resolved \"" + dir.text("photos") + "\">"},
      {"files",
       "create_zip_archive",
       {{"sources", {dir.text("photos")}},
        {"destinationDirectory", dir.path().string()},
        {"archiveName", "again.zip"}},
       "<resolved \"" + dir.text("again.zip") + "\">"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(fake, c.label, c.command, c.args), c.expected) << c.command;
  // The table compares reply texts; these last checks look at the disk for what the two successful
  // rows left.
  EXPECT_EQ(testing::read_file(dir / "photos/a.txt"), "a");
  EXPECT_TRUE(fs::is_regular_file(dir / "again.zip"));
}

}  // namespace
}  // namespace diver::files
