#include "files/commands/open_by_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/path_safety.h"
#include "platform/fake/fake_opener.h"
#include "support/temp_dir.h"
#include "test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::HomeDir;

TEST(OpenFileByPath, OpensItemsAsAddresses) {
  HomeDir dir;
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
  HomeDir dir;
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

}  // namespace
}  // namespace diver::files
