/*
 * Runs the operations on one item (move, trash, rename, create folder) in scratch folders and
 * compares both the answer and what is left on disk. Moving and trashing take two steps: a prepare
 * call checks the paths and gives a plan or a refusal, and a blocking call carries it out.
 * Renaming and creating do both in one call. A FaultyFileSystem is used where a call must fail or
 * where something has to change just before it, and FileOperationState holds the progress of a
 * copy. error_of turns a success into "ok", so refusals and successes can share a table.
 */
#include "files/commands/single_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/commands/item_ops.h"
#include "files/common/file_name_rules.h"
#include "files/path_safety.h"
#include "platform/fake/fake_fs.h"
#include "platform/fake/fake_trash.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::test_home;
using testing::WorkDir;
using testing::write_file;

using testing::error_of;

TEST(FileNameRules, WindowsRulesForNewNames) {
  struct Case {
    std::string name;
    std::string_view expected;
  };
  namespace m = name_messages;
  // The name with the zero byte needs its length given. Built from the literal alone it would end
  // at that byte and be the valid name "a".
  const std::vector<Case> cases = {
      {"", m::kSeparators},
      {".", m::kSeparators},
      {"..", m::kSeparators},
      {"a/b", m::kSeparators},
      {"a\\b", m::kSeparators},
      {std::string("a\0b", 3), m::kSeparators},
      {"name.", m::kNotValid},
      {"name ", m::kNotValid},
      {"a:b", m::kNotValid},
      {"a*b", m::kNotValid},
      {"a?b", m::kNotValid},
      {"a\"b", m::kNotValid},
      {"a<b>", m::kNotValid},
      {"a|b", m::kNotValid},
      {"CON", m::kReserved},
      {"con.txt", m::kReserved},
      {"lpt1.log", m::kReserved},
      {"Com9.tar.gz", m::kReserved},
      {"COM10", "ok"},
      {"COM0", "ok"},
      {"LPT0.txt", "ok"},
      {"CON .txt", "ok"},
      {".bashrc", "ok"},
      {"report (final).pdf", "ok"},
      {"a\tb", "ok"},  // control characters are the path rules' business
  };
  for (const auto& c : cases) {
    auto result = validate_windows_file_name(c.name);
    EXPECT_EQ(result ? std::string("ok") : result.error(), c.expected) << c.name;
  }
}

// The refusal already comes from the prepare step, so no blocking call is made and both files keep
// their content.
TEST(MoveFile, RefusesAnExistingDestinationAndChangesNothing) {
  WorkDir dir;
  write_file(dir / "a.txt", "source");
  write_file(dir / "b.txt", "kept");
  EXPECT_EQ(
      error_of(prepare_move(platform::system_file_system(), dir.text("a.txt"), dir.text("b.txt"))),
      kDestinationExists);
  EXPECT_EQ(read_file(dir / "b.txt"), "kept");
  EXPECT_EQ(read_file(dir / "a.txt"), "source");
}

TEST(MoveFile, AFileCreatedJustBeforeTheRenameIsNotOverwritten) {
  WorkDir dir;
  write_file(dir / "a.txt", "source");
  platform::FaultyFileSystem faulty;
  auto plan = prepare_move(faulty, dir.text("a.txt"), dir.text("b.txt"));
  ASSERT_TRUE(plan) << plan.error();
  // The hook runs ahead of the file system's calls and makes b.txt at the last moment, after the
  // plan was found good. The test for existence keeps it from writing twice.
  faulty.before_call([&](std::string_view operation, const fs::path*) {
    if (operation == "rename" && !fs::exists(dir / "b.txt")) write_file(dir / "b.txt", "theirs");
  });
  FileOperationState state;
  EXPECT_EQ(error_of(move_file_blocking(faulty, state, *plan)), kDestinationExists);
  EXPECT_EQ(read_file(dir / "b.txt"), "theirs");
  EXPECT_EQ(read_file(dir / "a.txt"), "source");
}

// Within one volume a single rename is enough. The state stays untouched, so no progress is shown.
TEST(MoveFile, RenamesWithinAVolume) {
  WorkDir dir;
  write_file(dir / "a.txt", "source");
  fs::create_directory(dir / "sub");
  auto plan =
      prepare_move(platform::system_file_system(), dir.text("a.txt"), dir.text("sub/a.txt"));
  ASSERT_TRUE(plan) << plan.error();
  FileOperationState state;
  ASSERT_TRUE(move_file_blocking(platform::system_file_system(), state, *plan));
  EXPECT_EQ(read_file(dir / "sub/a.txt"), "source");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_EQ(state.total.load(), 0u);  // no file operation for a plain rename
}

// A rename cannot cross volumes. The move then copies into a staging item beside the destination,
// renames that into place and removes the source last, so the source is there until the copy is
// complete.
TEST(MoveFile, BetweenVolumesCopiesTheTreeThenRemovesTheSource) {
  WorkDir dir;
  fs::create_directories(dir / "tree/inner");
  write_file(dir / "tree/one.txt", "1");
  write_file(dir / "tree/inner/two.txt", "22");
  fs::create_symlink("one.txt", dir / "tree/link");
  platform::FaultyFileSystem faulty;
  auto plan = prepare_move(faulty, dir.text("tree"), dir.text("moved"));
  ASSERT_TRUE(plan) << plan.error();
  faulty.fail_call(1, std::errc::cross_device_link);  // the first rename: another volume
  FileOperationState state;
  ASSERT_TRUE(move_file_blocking(faulty, state, *plan));
  EXPECT_EQ(read_file(dir / "moved/one.txt"), "1");
  EXPECT_EQ(read_file(dir / "moved/inner/two.txt"), "22");
  // The link is copied as a link with its relative text, not as the content of the file it points
  // to.
  EXPECT_EQ(fs::read_symlink(dir / "moved/link"), "one.txt");
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_FALSE(state.active.load());
  // The whole tree counts as one item, however many entries it has. The bytes are those of the two
  // files, 1 + 2 = 3, and the link adds none.
  EXPECT_EQ(state.total.load(), 1u);
  EXPECT_EQ(state.completed.load(), 1u);
  EXPECT_EQ(state.bytes_copied.load(), 3u);
  // The staging item must have been renamed, not copied again, so nothing with its prefix is left
  // beside the result.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".filesSystem-part-"));
}

// The disk is full in the middle of the copy. The source must be whole afterwards, and the
// half-made copy must be gone under both its staging name and its final name.
TEST(MoveFile, AFailedCopyBetweenVolumesLeavesTheSourceAndNoStaging) {
  WorkDir dir;
  fs::create_directories(dir / "tree");
  write_file(dir / "tree/one.txt", "1");
  platform::FaultyFileSystem faulty;
  auto plan = prepare_move(faulty, dir.text("tree"), dir.text("moved"));
  ASSERT_TRUE(plan);
  faulty.fail_call(1, std::errc::cross_device_link);
  faulty.fail_operation("copy_range", std::errc::no_space_on_device);
  FileOperationState state;
  EXPECT_EQ(error_of(move_file_blocking(faulty, state, *plan)),
            "No space left on device (os error 28)");
  EXPECT_EQ(read_file(dir / "tree/one.txt"), "1");
  EXPECT_FALSE(fs::exists(dir / "moved"));
  // The one entry left is the source folder. A forgotten staging item would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // The item counts as completed although it failed, and active is cleared, so the progress comes
  // to an end on this path too.
  EXPECT_EQ(state.completed.load(), 1u);
  EXPECT_FALSE(state.active.load());
}

// A file added to the source folder while it is copied to another volume was never copied:
// removing the source must leave it (and a file changed meanwhile) where they are.
TEST(MoveFile, BetweenVolumesLeavesWhatChangedInTheSourceMeanwhile) {
  // Removing the source must compare it with what was copied instead of deleting the whole tree.
  // Here one file is added and one is changed between the copy and the removal.
  WorkDir dir;
  fs::create_directories(dir / "tree/inner");
  write_file(dir / "tree/one.txt", "1");
  write_file(dir / "tree/inner/two.txt", "22");
  platform::FaultyFileSystem faulty;
  auto plan = prepare_move(faulty, dir.text("tree"), dir.text("moved"));
  ASSERT_TRUE(plan) << plan.error();
  faulty.fail_call(1, std::errc::cross_device_link);
  bool added = false;
  // The first rename is that of the source itself and fails. Only the later one starts from the
  // staging name, and at that moment the copy is finished and the source is still there.
  faulty.before_call([&](std::string_view operation, const fs::path* path) {
    // Once the copy is complete (its staging item is renamed into place), someone saves.
    if (operation == "rename" && path != nullptr && !added &&
        path->filename().string().starts_with(".filesSystem-part-")) {
      added = true;
      write_file(dir / "tree/new.txt", "added meanwhile");
      write_file(dir / "tree/one.txt", "changed");
    }
  });
  FileOperationState state;
  auto moved = move_file_blocking(faulty, state, *plan);
  ASSERT_TRUE(added);
  // The move did take place, but the caller gets a text that names what stayed behind. The
  // unchanged inner folder is not listed, because it was removed as usual.
  EXPECT_EQ(error_of(moved),
            "Moved; what appeared or changed in the source meanwhile was left there: " +
                (dir / "tree/one.txt").string() + ", " + (dir / "tree/new.txt").string());
  EXPECT_EQ(read_file(dir / "tree/new.txt"), "added meanwhile");
  EXPECT_EQ(read_file(dir / "tree/one.txt"), "changed");
  EXPECT_FALSE(fs::exists(dir / "tree/inner"));
  EXPECT_EQ(read_file(dir / "moved/inner/two.txt"), "22");
  // The copy keeps the content from before the change, and the new text is found only in the
  // source. Nothing is lost on either side.
  EXPECT_EQ(read_file(dir / "moved/one.txt"), "1");
}

// The refusals of the prepare step: a reserved new name, a destination without a name, a
// destination in a folder for credentials and a source that is itself a protected folder. Both
// ends of a move are checked.
TEST(MoveFile, CheckedTexts) {
  WorkDir dir;
  write_file(dir / "a.txt", "x");
  auto& real = platform::system_file_system();
  EXPECT_EQ(error_of(prepare_move(real, dir.text("a.txt"), dir.text("CON.txt"))),
            name_messages::kReserved);
  EXPECT_EQ(error_of(prepare_move(real, dir.text("a.txt"), "/")), kInvalidDestination);
  EXPECT_EQ(error_of(prepare_move(real, dir.text("a.txt"), (test_home() / ".ssh/a.txt").string())),
            path_messages::kStartupOrCredentials);
  EXPECT_EQ(error_of(prepare_move(real, (test_home() / "Documents").string(), dir.text("d"))),
            path_messages::kProtectedRoot);
}

// Trashing a folder takes everything in it along, so a folder that merely contains protected
// places must be refused as well. The parent of the home is such a case. The refusal comes from
// prepare_delete, before any trash is involved.
TEST(DeleteItem, AnAncestorOfProtectedPlacesIsRefusedBeforeTheTrash) {
  const std::string home = test_home().string();
  EXPECT_EQ(error_of(prepare_delete(home + "/.config")), path_messages::kProtectedRoot);
  EXPECT_EQ(error_of(prepare_delete(test_home().parent_path().string())),
            path_messages::kProtectedRoot);
  EXPECT_EQ(error_of(prepare_delete(home + "/.ssh")), path_messages::kStartupOrCredentials);
  EXPECT_EQ(error_of(prepare_delete(home + "/Documents")), path_messages::kProtectedRoot);
}

// Uses the system's trash, which lies under the test home here and not in the home of whoever runs
// the tests.
TEST(DeleteItem, MovesTheItemIntoTheUsersTrash) {
  WorkDir dir;
  fs::create_directories(dir / "folder/inner");
  write_file(dir / "folder/inner/x.txt", "x");
  auto item = prepare_delete(dir.text("folder"));
  ASSERT_TRUE(item) << item.error();
  auto trash = platform::make_system_trash();
  auto moved = trash_item_blocking(*trash, *item);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(dir / "folder"));
  const fs::path trash_dir = test_home() / ".local/share/Trash";
  bool found = false;
  // The folder is looked for by its content, because the trash may give an item another name when
  // its own is already taken there.
  for (const auto& entry : fs::directory_iterator(trash_dir / "files")) {
    if (fs::exists(entry.path() / "inner/x.txt")) found = true;
  }
  EXPECT_TRUE(found);
  // The missing item now answers the trash's own text.
  EXPECT_FALSE(trash_item_blocking(*trash, *item));
}

// Goes through the refusals of a rename and ends with one that succeeds. a.txt must survive all
// the refused ones for the last step to work.
TEST(RenameItem, TextsAndNoCallForTheSameName) {
  WorkDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  platform::FaultyFileSystem faulty;
  // The new name equals the old one, so the answer is a success without touching the file system.
  // Without this early exit the item would collide with itself.
  EXPECT_TRUE(rename_item(faulty, dir.text("a.txt"), "a.txt"));
  EXPECT_EQ(faulty.calls(), 0u);
  EXPECT_EQ(error_of(rename_item(faulty, dir.text("a.txt"), "b.txt")),
            "A file or folder named 'b.txt' already exists");
  EXPECT_EQ(error_of(rename_item(faulty, dir.text("a.txt"), "x/y")), name_messages::kSeparators);
  EXPECT_EQ(error_of(rename_item(faulty, dir.text("a.txt"), "x.")), name_messages::kNotValid);
  EXPECT_EQ(error_of(rename_item(faulty, dir.text("a.txt"), "lpt1.log")), name_messages::kReserved);
  // A tab passes the name rules, as the table at the top shows, and is stopped by the path rules
  // that are applied as well.
  EXPECT_EQ(error_of(rename_item(faulty, dir.text("a.txt"), "x\tz")),
            path_messages::kInvalidCharacter);
  // The root has no parent to be renamed in. The next case shows that the old path is checked too,
  // not just the new name.
  EXPECT_EQ(error_of(rename_item(faulty, "/", "x")), path_messages::kProtectedRoot);
  EXPECT_EQ(error_of(rename_item(faulty, test_home().string() + "/.bashrc", "bashrc")),
            path_messages::kStartupOrCredentials);
  // A change of case alone is a real rename and must not be taken for the same name.
  ASSERT_TRUE(rename_item(faulty, dir.text("a.txt"), "A.txt"));
  EXPECT_EQ(read_file(dir / "A.txt"), "a");
}

// The same gap as for a move: c.txt appears after the check and before the rename. It must keep
// its content, and the caller gets the same text as for a name that was taken from the start.
TEST(RenameItem, AnItemCreatedJustBeforeTheRenameIsKept) {
  WorkDir dir;
  write_file(dir / "a.txt", "a");
  platform::FaultyFileSystem faulty;
  faulty.before_call([&](std::string_view operation, const fs::path*) {
    if (operation == "rename") write_file(dir / "c.txt", "theirs");
  });
  EXPECT_EQ(error_of(rename_item(faulty, dir.text("a.txt"), "c.txt")),
            "A file or folder named 'c.txt' already exists");
  EXPECT_EQ(read_file(dir / "c.txt"), "theirs");
}

// Makes exactly one folder. An existing one is an error and not a silent success, and a missing
// parent is not created along the way.
TEST(CreateFolder, OneFolderAndTheSystemsTexts) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  ASSERT_TRUE(create_folder(real, dir.text("new")));
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  // The expected text is taken from the standard library, so the test does not depend on the exact
  // wording of the system's message.
  EXPECT_EQ(error_of(create_folder(real, dir.text("new"))),
            std::make_error_code(std::errc::file_exists).message());
  EXPECT_EQ(error_of(create_folder(real, dir.text("missing/new"))),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(error_of(create_folder(real, "/usr/local/new")), path_messages::kSystemFolder);
}

// A new folder follows the same rules as a new file name, although Linux itself would accept all
// of these names.
TEST(CreateFolder, ANewFolderTakesTheNameRules) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  struct Case {
    std::string name;
    std::string_view expected;
  };
  namespace m = name_messages;
  const std::vector<Case> cases = {
      {"a:b", m::kNotValid},   {"a?b", m::kNotValid},    {"what*", m::kNotValid},
      {"dots.", m::kNotValid}, {"space ", m::kNotValid}, {"CON", m::kReserved},
      {"nul.d", m::kReserved}, {"a\\b", m::kSeparators}, {"COM10", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(create_folder(real, dir.text(c.name))), c.expected) << c.name;
    // The disk is checked in both directions: a refused name must leave no folder behind, and an
    // accepted one must really have been made.
    EXPECT_EQ(fs::exists(dir / c.name), c.expected == "ok") << c.name;
  }
  // The last name counts, not a trailing separator.
  EXPECT_EQ(error_of(create_folder(real, dir.text("a|b/"))), m::kNotValid);
  EXPECT_EQ(error_of(create_folder(real, dir.text("fine/"))), "ok");
}

// The path text names only the work folder and looks harmless. The link has to be followed before
// the rules are applied, or the folder would be made in .ssh.
TEST(CreateFolder, ThroughALinkIntoAProtectedFolderIsRefused) {
  WorkDir dir;
  fs::create_directory_symlink(test_home() / ".ssh", dir / "keys");
  EXPECT_EQ(error_of(create_folder(platform::system_file_system(), dir.text("keys/new"))),
            path_messages::kStartupOrCredentials);
  EXPECT_FALSE(fs::exists(test_home() / ".ssh/new"));
}

}  // namespace
}  // namespace diver::files
