#include "files/common/open_by_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/path_safety.h"
#include "platform/fake/fake_opener.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::WorkDir;

TEST(OpenFileByPath, OpensItemsAsAddresses) {
  WorkDir dir;
  testing::write_file(dir / "a b.pdf", "x");
  platform::FakeOpener opener;
  ASSERT_TRUE(open_file_by_path(opener, dir.text("a b.pdf")));
  ASSERT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(opener.opened()[0], "file://" + dir.text("a%20b.pdf"));
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("missing"))),
            "Path does not exist: " + dir.text("missing"));
  opener.set_failure("no application is registered");
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("a b.pdf"))),
            "Could not open " + dir.text("a b.pdf") + ": no application is registered");
}

TEST(OpenFileByPath, TheOpenRulesApplyToEveryItem) {
  platform::FakeOpener opener;
  EXPECT_EQ(error_of(open_file_by_path(opener, "/usr/bin/env")), path_messages::kSystemFolder);
  EXPECT_EQ(error_of(open_file_by_path(opener, "bin/env")), path_messages::kNotAbsolute);
  EXPECT_TRUE(opener.opened().empty());
}

TEST(OpenFileByPath, LinksAreJudgedOnTheirTarget) {
  WorkDir dir;
  fs::create_symlink("/usr/bin/env", dir / "tool");
  fs::create_symlink(dir / "gone", dir / "dangling");
  testing::write_file(dir / "real.txt", "x");
  fs::create_symlink(dir / "real.txt", dir / "alias.txt");
  platform::FakeOpener opener;
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("tool"))), kLinkLeadsOutside);
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("dangling"))), kDanglingLink);
  ASSERT_TRUE(open_file_by_path(opener, dir.text("alias.txt")));
  // The link itself is opened, not its resolved target.
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"file://" + dir.text("alias.txt")});
}

TEST(OpenFileByPath, ProgramsScriptsAndLaunchersAreNotStarted) {
  WorkDir dir;
  struct Case {
    std::string name;
    std::string content;
    bool executable;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"run", "#!/bin/sh\necho hi\n", true, true},
      {"notes.txt", "#!/bin/sh\necho hi\n", true, true},
      {"image",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(57, '\0'),
       true, true},
      {"tool.sh", "echo hi\n", false, true},
      {"skript.py", "print('hi')\n", false, true},
      {"starter.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c true\n", false, true},
      {"setup.exe", std::string("MZ\x90\0", 4) + std::string(60, '\0'), false, true},
      // Files on a stick often carry every execute bit; what they hold decides.
      {"bericht.pdf", "%PDF-1.4\n", true, false},
      {"liste.txt", "eins\nzwei\n", true, false},
      {"foto.jpg", "\xff\xd8\xff\xe0", false, false},
  };
  platform::FakeOpener opener;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, c.content);
    if (c.executable) fs::permissions(dir / c.name, fs::perms::owner_exec, fs::perm_options::add);
    auto opened = open_file_by_path(opener, dir.text(c.name));
    EXPECT_EQ(error_of(opened), c.refused ? std::string(kProgramNotOpened) : "ok") << c.name;
    if (!c.refused) expected.push_back("file://" + dir.text(c.name));
  }
  // A folder is opened whatever its name, and a link to a script is judged on the script.
  fs::create_directories(dir / "ordner.desktop");
  EXPECT_TRUE(open_file_by_path(opener, dir.text("ordner.desktop")));
  expected.push_back("file://" + dir.text("ordner.desktop"));
  fs::create_symlink(dir / "run", dir / "harmlos.txt");
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("harmlos.txt"))), kProgramNotOpened);
  EXPECT_EQ(opener.opened(), expected);
}

}  // namespace
}  // namespace diver::files
