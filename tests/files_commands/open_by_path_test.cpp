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
  // The address is percent-encoded, so the space in the name arrives as %20.
  EXPECT_EQ(opener.opened()[0], "file://" + dir.text("a%20b.pdf"));
  // A missing item is reported by the path check, with its own text.
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("missing"))),
            "Path does not exist: " + dir.text("missing"));
  // From here on the fake refuses to open; its reason is appended to a message that names the path
  // unencoded.
  opener.set_failure("no application is registered");
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("a b.pdf"))),
            "Could not open " + dir.text("a b.pdf") + ": no application is registered");
}

TEST(OpenFileByPath, AnItemThatIsNotALinkOpensWhereverItIs) {
  platform::FakeOpener opener;
  // System folders hold items the user may look at; only the path text rules apply.
  EXPECT_EQ(error_of(open_file_by_path(opener, "/usr/bin/env")), "ok");
  EXPECT_EQ(error_of(open_file_by_path(opener, "/etc")), "ok");
  EXPECT_EQ(error_of(open_file_by_path(opener, "bin/env")), path_messages::kNotAbsolute);
  // Two entries for three calls: the relative path was turned down before it reached the opener.
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"file:///usr/bin/env", "file:///etc"}));
}

TEST(OpenFileByPath, LinksAreJudgedOnTheirTarget) {
  WorkDir dir;
  fs::create_symlink("/usr/bin/env", dir / "tool");
  // The target is never created, so this link cannot be resolved.
  fs::create_symlink(dir / "gone", dir / "dangling");
  testing::write_file(dir / "real.txt", "x");
  fs::create_symlink(dir / "real.txt", dir / "alias.txt");
  platform::FakeOpener opener;
  // The same program opens when named directly, as the test above shows; only reaching it through
  // a link from here is refused.
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("tool"))), kLinkLeadsOutside);
  EXPECT_EQ(error_of(open_file_by_path(opener, dir.text("dangling"))), kDanglingLink);
  ASSERT_TRUE(open_file_by_path(opener, dir.text("alias.txt")));
  // The link itself is opened, not its resolved target.
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"file://" + dir.text("alias.txt")});
}

// Whatever a file holds and whatever its bits, it goes to the default handler of its type,
// which decides what opening means (for a script: an editor); nothing is run here.
TEST(OpenFileByPath, ScriptsProgramsAndLaunchersGoToTheirDefaultHandler) {
  WorkDir dir;
  struct Case {
    std::string name;
    std::string content;
    bool executable;
  };
  // The binary contents are built with explicit lengths, because a string made from a plain
  // literal would stop at the first zero byte. The ELF literal is split after \x7f, since the 'E'
  // would otherwise be read as another hex digit. Suffix, content and executable bit are mixed on
  // purpose, such as a script named notes.txt and a PDF with the bit set.
  const std::vector<Case> cases = {
      {"run", "#!/bin/sh\necho hi\n", true},
      {"notes.txt", "#!/bin/sh\necho hi\n", true},
      {"image",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(57, '\0'),
       true},
      {"tool.sh", "echo hi\n", false},
      {"build.sh", "echo hi\n", false},
      {"skript.py", "print('hi')\n", false},
      {"notes.py", "print('hi')\n", false},
      {"starter.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c true\n", false},
      {"setup.exe", std::string("MZ\x90\0", 4) + std::string(60, '\0'), false},
      {"bericht.pdf", "%PDF-1.4\n", true},
      {"liste.txt", "eins\nzwei\n", true},
      {"foto.jpg", "\xff\xd8\xff\xe0", false},
  };
  platform::FakeOpener opener;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, c.content);
    // Adds only the owner's execute bit and keeps the permissions the file already has.
    if (c.executable) fs::permissions(dir / c.name, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(error_of(open_file_by_path(opener, dir.text(c.name))), "ok") << c.name;
    expected.push_back("file://" + dir.text(c.name));
  }
  // A folder whose name ends like a launcher opens like any other item.
  fs::create_directories(dir / "ordner.desktop");
  EXPECT_TRUE(open_file_by_path(opener, dir.text("ordner.desktop")));
  expected.push_back("file://" + dir.text("ordner.desktop"));
  // A link to a script opens like the script.
  fs::create_symlink(dir / "run", dir / "harmlos.txt");
  EXPECT_TRUE(open_file_by_path(opener, dir.text("harmlos.txt")));
  expected.push_back("file://" + dir.text("harmlos.txt"));
  // One comparison over the whole run: each item was opened exactly once, in this order, under its
  // own name.
  EXPECT_EQ(opener.opened(), expected);
}

}  // namespace
}  // namespace diver::files
