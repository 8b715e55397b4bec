/*
 * Runs moves and copies on real temporary folders and checks the returned result, the trees on
 * disk, the trash and the progress state. Each MoveAndCopy test builds a Scene and passes its
 * services to the blocking calls, often through run(), then compares the disk with what was there
 * before. Faults come from subclasses of the faulty file system or from before_call hooks, which
 * act at a chosen call, so a cancel or an outside change strikes at a known moment without any
 * timing. The CopyEngine tests work one level lower, on copy_via_staging() and
 * find_free_copy_name().
 */
#include "files/operations/move_copy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "files/operations/batch_rename.h"
#include "files/operations/copy_engine.h"
#include "fixture.h"
#include "logging/log.h"
#include "platform/fake/fake_fs.h"
#include "shell/blocking.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::FolderTrash;
using testing::make_sample_tree;
using testing::read_file;
using testing::snapshot;
using testing::staging_items;
using testing::WorkDir;
using testing::write_file;

enum class Op { Move, Copy };

// One operation's surroundings: three separate work folders, a trash and fresh progress state.
// Tests that loop over policies build a new Scene per round, so no counter or leftover file
// carries over.
struct Scene {
  WorkDir sources;
  WorkDir destination;
  WorkDir trash_dir;
  // trash_dir has to be declared before this member: members are initialised in declaration order,
  // and the bin's path is built from it.
  FolderTrash trash{trash_dir / "bin"};
  FileOperationState state;
  // Only the destination goes to the given volume. The sources stay at WorkDir's default place, so
  // another volume here makes the operation cross between the two; an empty path keeps both
  // together.
  explicit Scene(const fs::path& destination_volume = {}) : destination(destination_volume) {}

  // The operation works on this Scene's own state and trash. That is how a hook can cancel a
  // running copy through scene.state, and how a test reads the counters and the trashed items
  // afterwards.
  OperationServices services(platform::FileSystem& fs = platform::system_file_system()) {
    return {fs, state, trash};
  }
};

// Results carry their paths as strings, so expected lists are converted the same way before they
// are compared.
std::vector<std::string> texts(std::initializer_list<fs::path> paths) {
  std::vector<std::string> all;
  for (const auto& path : paths) all.push_back(path.string());
  return all;
}

// Takes the policy as text, as a caller of the command would give it. Without one the operation's
// own default applies: {} on a move means kMoveDefaultPolicy, on a copy kCopyDefaultPolicy. A text
// that does not parse comes back as an error before either operation is called.
std::expected<FileOperationResult, std::string> run(Op op, const OperationServices& services,
                                                    const std::vector<std::string>& sources,
                                                    const fs::path& folder,
                                                    std::optional<std::string> policy) {
  auto chosen =
      parse_conflict_policy(policy, op == Op::Move ? kMoveDefaultPolicy : kCopyDefaultPolicy);
  if (!chosen) return std::unexpected(chosen.error());
  return op == Op::Move ? move_items_blocking(services, sources, folder.string(), *chosen)
                        : copy_items_blocking(services, sources, folder.string(), *chosen);
}

TEST(MoveAndCopy, ThreePoliciesOnOneVolumeAndAcrossVolumes) {
  // The empty path is the round on one volume. Two operations with three policies give 6 scenes,
  // or 12 where a second volume exists; without one the crossing rounds are left out silently.
  std::vector<std::optional<fs::path>> volumes = {fs::path()};
  if (auto other = testing::other_volume()) volumes.push_back(*other);
  for (const auto& volume : volumes) {
    for (Op op : {Op::Move, Op::Copy}) {
      for (std::string policy : {"skip", "keep_both", "replace"}) {
        SCOPED_TRACE((op == Op::Move ? "move " : "copy ") + policy +
                     (volume->empty() ? " same volume" : " to another volume"));
        Scene scene(*volume);
        write_file(scene.sources / "a.txt", "new");
        make_sample_tree(scene.sources / "dir");
        write_file(scene.destination / "a.txt", "old");
        fs::create_directories(scene.destination / "dir");
        write_file(scene.destination / "dir/old.txt", "old tree");
        // All four are taken before the run, since a move takes the sources away and a replace
        // sends the old items to the trash.
        const auto new_file = snapshot(scene.sources / "a.txt");
        const auto new_tree = snapshot(scene.sources / "dir");
        const auto old_file = snapshot(scene.destination / "a.txt");
        const auto old_tree = snapshot(scene.destination / "dir");

        // Both sources meet an item of the same name, so the policy decides twice, once for a file
        // and once for a folder.
        auto result =
            run(op, scene.services(), texts({scene.sources / "a.txt", scene.sources / "dir"}),
                scene.destination.path(), policy);
        ASSERT_TRUE(result) << result.error();
        // front() on an empty list would be undefined, but a passing expectation never evaluates
        // the text streamed into it.
        EXPECT_TRUE(result->failures.empty())
            << result->failures.front().path << ": " << result->failures.front().error;
        // A skip leaves the old items in place, and a skipped move keeps its source too. The
        // checks further down expect changes, so this case ends here.
        if (policy == "skip") {
          EXPECT_EQ(result->skipped, 2u);
          EXPECT_EQ(snapshot(scene.destination / "a.txt"), old_file);
          EXPECT_EQ(snapshot(scene.destination / "dir"), old_tree);
          EXPECT_EQ(snapshot(scene.sources / "dir"), new_tree);
          continue;
        }
        EXPECT_EQ(result->completed, 2u);
        if (policy == "keep_both") {
          // The addition goes before a file's extension and at the end of a folder's name: a.txt
          // becomes "a - Copy.txt", dir becomes "dir - Copy".
          EXPECT_EQ(result->destinations,
                    texts({scene.destination / "a - Copy.txt", scene.destination / "dir - Copy"}));
          EXPECT_EQ(snapshot(scene.destination / "a - Copy.txt"), new_file);
          EXPECT_EQ(snapshot(scene.destination / "dir - Copy"), new_tree);
          EXPECT_EQ(snapshot(scene.destination / "a.txt"), old_file);
          EXPECT_EQ(snapshot(scene.destination / "dir"), old_tree);
          EXPECT_TRUE(scene.trash.handed().empty());
        } else {
          EXPECT_EQ(result->destinations,
                    texts({scene.destination / "a.txt", scene.destination / "dir"}));
          EXPECT_EQ(snapshot(scene.destination / "a.txt"), new_file);
          // Equality with the new tree shows that the folder is replaced and not merged: a
          // surviving old.txt would add a key to the map.
          EXPECT_EQ(snapshot(scene.destination / "dir"), new_tree);
          // The old items reach the trash whole and in the order of the sources, the file first.
          // The comparison also fails if anything else was trashed.
          EXPECT_EQ(scene.trash.received(), (std::vector{old_file, old_tree}));
        }
        if (op == Op::Move) {
          EXPECT_FALSE(fs::exists(scene.sources / "a.txt"));
          EXPECT_FALSE(fs::exists(scene.sources / "dir"));
        } else {
          EXPECT_EQ(snapshot(scene.sources / "a.txt"), new_file);
          EXPECT_EQ(snapshot(scene.sources / "dir"), new_tree);
        }
        // Items are built under a staging name beside their target, so a finished operation must
        // leave none of those names behind.
        EXPECT_TRUE(staging_items(scene.destination.path()).empty());
        EXPECT_FALSE(scene.state.active.load());
        EXPECT_EQ(scene.state.completed.load(), 2u);
      }
    }
  }
}

// The steps build on each other in one Scene. The skipped move has to leave report.pdf in both
// folders, as the copy after it needs the source and the occupied name.
TEST(MoveAndCopy, DefaultsAndTheItemsOwnFolder) {
  Scene scene;
  write_file(scene.sources / "report.pdf", "r");
  write_file(scene.destination / "report.pdf", "theirs");
  const auto report = texts({scene.sources / "report.pdf"});
  // Move without a policy skips an existing name; copy keeps both.
  auto moved = move_items_blocking(scene.services(), report, scene.destination.path().string(),
                                   kMoveDefaultPolicy);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->skipped, 1u);
  auto copied = copy_items_blocking(scene.services(), report, scene.destination.path().string(),
                                    kCopyDefaultPolicy);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->destinations, texts({scene.destination / "report - Copy.pdf"}));
  // Into its own folder: a move is skipped whatever the policy; a copy without one lies beside it.
  for (std::string policy : {"skip", "keep_both", "replace"}) {
    // Here source and target are the same file. Under replace the item would otherwise be trashed
    // to make room for itself, so the skip has to come before the policy is applied.
    auto again = move_items_blocking(scene.services(), report, scene.sources.path().string(),
                                     *parse_conflict_policy(policy, kMoveDefaultPolicy));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->skipped, 1u) << policy;
  }
  // The same situation for a copy does produce something: keeping both finds the next free name in
  // the source's own folder.
  auto beside = copy_items_blocking(scene.services(), report, scene.sources.path().string(),
                                    kCopyDefaultPolicy);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->destinations, texts({scene.sources / "report - Copy.pdf"}));
  EXPECT_EQ(read_file(scene.sources / "report.pdf"), "r");
}

// Errors that concern the whole command come back as the call's error and not in a failures list,
// which is for single items.
TEST(MoveAndCopy, WholeCommandFailuresTouchNothing) {
  Scene scene;
  write_file(scene.sources / "a.txt", "a");
  const auto a = texts({scene.sources / "a.txt"});
  for (std::string bad : {"Replace", "", "keepboth"}) {
    // Policy names are matched exactly: a capital letter, as in "Replace", or a lost underscore,
    // as in "keepboth", is an error and does not fall back to the default.
    EXPECT_EQ(parse_conflict_policy(bad, kMoveDefaultPolicy).error(), kInvalidConflictPolicy);
  }
  EXPECT_EQ(scene.state.total.load(), 0u);  // the operation never began
  const std::string missing = (scene.destination / "missing").string();
  // A missing destination folder is reported and not created. The message carries the path as it
  // was given.
  EXPECT_EQ(copy_items_blocking(scene.services(), a, missing, kCopyDefaultPolicy).error(),
            "Destination is not a directory: " + missing);
  // copy_file_blocking takes the full target path and not a folder. For missing/x it is therefore
  // the parent that is checked and named in the message, while "/" is refused as a target
  // altogether.
  EXPECT_EQ(copy_file_blocking(scene.services(), a[0], "/").error(), "Invalid destination: /");
  EXPECT_EQ(copy_file_blocking(scene.services(), a[0], missing + "/x").error(),
            "Destination is not a directory: " + missing);
  EXPECT_EQ(read_file(scene.sources / "a.txt"), "a");
}

TEST(MoveAndCopy, EmptySelectionAndDuplicatesAndTheProgressReply) {
  Scene scene;
  // Compared as text, so the order of the keys and their names are part of what is checked, as
  // they are for the result below.
  EXPECT_EQ(file_operation_progress(scene.state).dump(),
            R"({"active":false,"completed":0,"total":0,"bytes_copied":0})");
  // Nothing selected is a success with empty lists, not an error.
  auto empty = copy_items_blocking(scene.services(), {}, scene.destination.path().string(),
                                   kCopyDefaultPolicy);
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_json(*empty).dump(),
            R"({"completed":0,"skipped":0,"destinations":[],"failures":[]})");

  // The sizes differ so that the byte count tells which files were copied: 4 + 1 + 2 + 2 = 9.
  write_file(scene.sources / "a.txt", "aaaa");
  write_file(scene.sources / "Foto.JPG", "F");
  write_file(scene.sources / "foto.jpg", "ff");
  write_file(scene.sources / "b.txt", "bb");
  const std::string a = (scene.sources / "a.txt").string();
  const std::string upper_foto = (scene.sources / "Foto.JPG").string();
  const std::string lower_foto = (scene.sources / "foto.jpg").string();
  const std::string gone = (scene.sources / "gone.txt").string();
  const std::string b = (scene.sources / "b.txt").string();
  // Six paths go in, but the repeated a.txt is dropped before counting, which leaves five items:
  // four copies and one failure.
  auto result = copy_items_blocking(scene.services(),
                                    std::vector<std::string>{a, upper_foto, a, lower_foto, gone, b},
                                    scene.destination.path().string(), kCopyDefaultPolicy);
  ASSERT_TRUE(result);
  // The second a.txt is the same path again; Foto.JPG and foto.jpg are two files here. The
  // missing one fails and the next one follows.
  EXPECT_EQ(
      to_json(*result).dump(),
      fmt::format(R"({{"completed":4,"skipped":0,"destinations":["{}","{}","{}","{}"],)"
                  R"("failures":[{{"path":"{}","error":"Source no longer exists"}}]}})",
                  (scene.destination / "a.txt").string(), (scene.destination / "Foto.JPG").string(),
                  (scene.destination / "foto.jpg").string(), (scene.destination / "b.txt").string(),
                  gone));
  EXPECT_EQ(read_file(scene.destination / "foto.jpg"), "ff");
  // The progress counts items dealt with, failed ones included, hence 5 here beside the result's
  // 4. The total of 5 leaves out the duplicate, and the bytes come from the four files copied.
  EXPECT_EQ(file_operation_progress(scene.state).dump(),
            R"({"active":false,"completed":5,"total":5,"bytes_copied":9})");
}

// A file system without a no-replace rename, as NFS and many FUSE mounts are: it answers
// EINVAL or ENOSYS to the flag. FAT and exFAT through FUSE have no hard links either: they
// answer EPERM to a link.
struct WithoutNoReplaceRename final : platform::FaultyFileSystem {
  // Both errors can be set per mount. With link_error empty, hard links go through to the real
  // file system, as on NFS.
  std::errc rename_error = std::errc::invalid_argument;
  std::optional<std::errc> link_error;

  // Only the no-replace mode fails; a plain rename still reaches the disk. rename() is left as it
  // is and has to keep its promise by other calls when this single attempt is refused.
  platform::FsResult<void> rename_once(const fs::path& from, const fs::path& to,
                                       platform::RenameMode mode) override {
    if (mode == platform::RenameMode::NoReplace)
      return std::unexpected(std::make_error_code(rename_error));
    return FaultyFileSystem::rename_once(from, to, mode);
  }
  platform::FsResult<void> make_hard_link(const fs::path& from, const fs::path& to) override {
    if (link_error) return std::unexpected(std::make_error_code(*link_error));
    return FaultyFileSystem::make_hard_link(from, to);
  }
};

// The first part tries rename() itself: 3 kinds of item against 5 kinds of target on 3 mounts make
// 45 renames, of which the 9 with a free target succeed and 36 are refused. The second part runs
// whole moves and copies on the same mounts, 6 per mount.
TEST(MoveAndCopy, WithoutANoReplaceRenameItemsStillMoveAndNothingIsReplaced) {
  struct Mount {
    std::string name;
    std::errc rename_error;
    std::optional<std::errc> link_error;
  };
  const std::vector<Mount> mounts = {
      {"NFS", std::errc::invalid_argument, std::nullopt},
      {"exFAT through FUSE", std::errc::invalid_argument, std::errc::operation_not_permitted},
      {"FUSE without the flag", std::errc::function_not_supported,
       std::errc::function_not_supported},
  };
  for (const auto& mount : mounts) {
    SCOPED_TRACE(mount.name);
    WithoutNoReplaceRename nfs;
    nfs.rename_error = mount.rename_error;
    nfs.link_error = mount.link_error;
    // The occupied targets are those a careless fallback would lose. A plain rename silently
    // replaces a file or a link with a file, and an empty folder with a folder. The dangling link
    // also looks absent to a check that follows links.
    enum class At { Free, File, EmptyFolder, Folder, DanglingLink };
    enum class Item { File, Folder, Link };
    for (Item item : {Item::File, Item::Folder, Item::Link}) {
      for (At at : {At::Free, At::File, At::EmptyFolder, At::Folder, At::DanglingLink}) {
        SCOPED_TRACE(
            fmt::format("item {} target {}", static_cast<int>(item), static_cast<int>(at)));
        WorkDir dir;
        const fs::path from = dir / "from";
        const fs::path to = dir / "to";
        if (item == Item::File) write_file(from, "mine");
        if (item == Item::Folder) make_sample_tree(from);
        if (item == Item::Link) fs::create_symlink("elsewhere", from);
        if (at == At::File) write_file(to, "theirs");
        if (at == At::EmptyFolder) fs::create_directory(to);
        if (at == At::Folder) make_sample_tree(to);
        if (at == At::DanglingLink) fs::create_symlink("gone", to);
        // The snapshot covers the parent folder, so one comparison proves that both items are
        // unchanged and that no helper file was left beside them.
        const auto before_from = snapshot(dir.path());
        auto renamed = nfs.rename(from, to, platform::RenameMode::NoReplace);
        if (at != At::Free) {
          ASSERT_FALSE(renamed);
          // The caller sees file_exists, not the mount's own EINVAL, ENOSYS or EPERM, so callers
          // can treat an occupied name alike on every mount here.
          EXPECT_EQ(renamed.error(), std::errc::file_exists);
          EXPECT_EQ(snapshot(dir.path()), before_from) << "both items as they were";
          continue;
        }
        ASSERT_TRUE(renamed) << renamed.error().message();
        // The item may be a link to "elsewhere", which does not exist. Following it would report
        // it as gone even if it were still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
        if (item == Item::File) {
          EXPECT_EQ(read_file(to), "mine");
        } else if (item == Item::Folder) {
          EXPECT_EQ(read_file(to / "inner/three.txt"), "333");
        } else {
          EXPECT_EQ(fs::read_symlink(to), "elsewhere");
        }
      }
    }

    // The operations on such a mount: a same-volume move, and copies through their staging items.
    for (Op op : {Op::Move, Op::Copy}) {
      for (std::string policy : {"skip", "keep_both", "replace"}) {
        SCOPED_TRACE((op == Op::Move ? "move " : "copy ") + policy);
        Scene scene;
        write_file(scene.sources / "a.txt", "new");
        make_sample_tree(scene.sources / "dir");
        write_file(scene.destination / "a.txt", "old");
        // Here only a.txt meets an existing name; dir is free at the destination.
        auto result =
            run(op, scene.services(nfs), texts({scene.sources / "a.txt", scene.sources / "dir"}),
                scene.destination.path(), policy);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->failures.empty())
            << result->failures.front().path << ": " << result->failures.front().error;
        // With its name free, dir arrives under each policy, even skip. a.txt takes the new
        // content under replace alone.
        EXPECT_EQ(read_file(scene.destination / "dir/inner/three.txt"), "333");
        EXPECT_EQ(read_file(scene.destination / "a.txt"), policy == "replace" ? "new" : "old");
        if (policy == "keep_both") {
          EXPECT_EQ(read_file(scene.destination / "a - Copy.txt"), "new");
        }
        EXPECT_TRUE(staging_items(scene.destination.path()).empty());
      }
    }
  }
}

// The same on a real mount, where the machine has one: DIVER_TEST_FUSE_DIR names a writable
// folder on a FUSE file system without a no-replace rename or hard links (exFAT or FAT through
// FUSE). Such media hold no links, so the trees here hold none.
TEST(MoveAndCopy, OnAFuseMountWithoutHardLinksEveryPlacementWorks) {
  // Needs a prepared mount, so the test is skipped, not failed, where the variable is not set.
  const char* mount = std::getenv("DIVER_TEST_FUSE_DIR");
  if (mount == nullptr || *mount == '\0') GTEST_SKIP() << "DIVER_TEST_FUSE_DIR is not set";
  // Takes the place of make_sample_tree(), whose tree holds a link.
  const auto plain_tree = [](const fs::path& root) {
    fs::create_directories(root / "inner");
    write_file(root / "one.txt", "1");
    write_file(root / "inner/two.txt", "22");
  };
  for (Op op : {Op::Move, Op::Copy}) {
    for (std::string policy : {"skip", "keep_both", "replace"}) {
      SCOPED_TRACE((op == Op::Move ? "move " : "copy ") + policy);
      // Sources on the mount too: a move stays on the volume and renames.
      Scene scene(mount);
      // scene.sources lies at the default place, off the mount. A second work folder on the mount
      // keeps both ends on one volume.
      WorkDir sources(mount);
      write_file(sources / "a.txt", "new");
      plain_tree(sources / "dir");
      write_file(scene.destination / "a.txt", "old");
      auto result = run(op, scene.services(), texts({sources / "a.txt", sources / "dir"}),
                        scene.destination.path(), policy);
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->failures.empty())
          << result->failures.front().path << ": " << result->failures.front().error;
      EXPECT_EQ(read_file(scene.destination / "dir/inner/two.txt"), "22");
      EXPECT_EQ(read_file(scene.destination / "a.txt"), policy == "replace" ? "new" : "old");
      if (policy == "keep_both") {
        EXPECT_EQ(read_file(scene.destination / "a - Copy.txt"), "new");
      }
      EXPECT_TRUE(staging_items(scene.destination.path()).empty());
    }
  }
  // Copied onto the mount from the local disk.
  Scene across(mount);
  // This time the file comes from scene.sources, so the copy crosses onto the mount, and its
  // staging item has to take its final name there.
  write_file(across.sources / "b.txt", "bee");
  auto copied = run(Op::Copy, across.services(), texts({across.sources / "b.txt"}),
                    across.destination.path(), {});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(copied->failures.empty())
      << copied->failures.front().path << ": " << copied->failures.front().error;
  EXPECT_EQ(read_file(across.destination / "b.txt"), "bee");
  // A no-replace rename there neither replaces nor loses anything.
  WorkDir dir(mount);
  write_file(dir / "from", "mine");
  write_file(dir / "to", "theirs");
  // No faults are injected here: the refusal of the flag comes from the mount itself, and rename()
  // must still notice that the name is taken.
  auto refused = platform::system_file_system().rename(dir / "from", dir / "to",
                                                       platform::RenameMode::NoReplace);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "to"), "theirs");
  auto renamed = platform::system_file_system().rename(dir / "from", dir / "free",
                                                       platform::RenameMode::NoReplace);
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(read_file(dir / "free"), "mine");
  EXPECT_FALSE(fs::exists(dir / "from"));
  // The batch puts "2024-" before each name, so free becomes 2024-free and to becomes 2024-to.
  // Both contents are read back afterwards, as a mix-up between the two would not show in the
  // names.
  auto batch = batch_rename_blocking(platform::system_file_system(),
                                     std::vector{(dir / "free").string(), (dir / "to").string()},
                                     "2024-", "");
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(read_file(dir / "2024-free"), "mine");
  EXPECT_EQ(read_file(dir / "2024-to"), "theirs");
}

// What an operation cannot clean up is written to the program's log, not to the terminal.
TEST(MoveAndCopy, AStagingItemThatCannotBeRemovedIsNamedInTheLog) {
  // Both ways of writing data report a full disk, so the copy fails whichever is used. Removal is
  // refused as well, which leaves the staging item standing after the failure.
  struct Stuck final : platform::FaultyFileSystem {
    platform::FsResult<std::size_t> copy_range(int, int, std::size_t) override {
      return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    }
    platform::FsResult<std::size_t> write(int, std::span<const std::byte>) override {
      return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    }
    platform::FsResult<void> remove_file(const fs::path&) override {
      return std::unexpected(std::make_error_code(std::errc::permission_denied));
    }
  };
  testing::TempDir logs;
  // Installed before the operation, so that the warning goes to desktop.log in this test's own
  // folder, where it can be read back.
  ASSERT_TRUE(log::install_file_logger({.folder = logs.path()}));
  Scene scene;
  write_file(scene.sources / "a.txt", "abc");
  Stuck stuck;
  auto result = run(Op::Copy, scene.services(stuck), texts({scene.sources / "a.txt"}),
                    scene.destination.path(), {});
  // The logger is shared by the whole program. It is taken down before the next ASSERT, since a
  // failing ASSERT leaves the function and would keep it writing into a deleted folder for later
  // tests.
  log::uninstall_logger();
  ASSERT_TRUE(result) << result.error();
  // The command as a whole succeeds; the full disk is a failure of the one item. That the cleanup
  // failed too is seen in the log.
  ASSERT_EQ(result->failures.size(), 1u);
  const auto left = staging_items(scene.destination.path());
  // Exactly one leftover is needed here, as its path is part of the expected log line.
  ASSERT_EQ(left.size(), 1u);
  const std::string log = read_file(logs.path() / "desktop.log");
  // The match stops after "removed: ", so the system's wording of the reason is left open. On a
  // mismatch the whole log is printed.
  EXPECT_NE(log.find("[zuvevu_ravud_desktop_lib::files::operations][WARN] [desktop] the staging "
                     "item " +
                     left[0].string() + " could not be removed: "),
            std::string::npos)
      << log;
}

TEST(MoveAndCopy, ACancelWhileALargeFileIsWrittenBackStopsAtTheNextChunk) {
  Scene scene;
  make_sample_tree(scene.sources / "dir");
  // 40 MiB is more than the 32 MiB at which the first write-back falls, so 8 MiB are still to be
  // copied when the cancel comes. A file below that size might finish without giving the hook its
  // moment.
  write_file(scene.sources / "dir/inner/large.bin", std::string(40 << 20, 'L'));
  platform::FaultyFileSystem slow;
  std::size_t write_backs = 0;
  bool whole_flush = false;
  // The hook runs before the call it is told about. The flag is therefore already set when the
  // write-back starts, and the copy has to look at it again once that call returns.
  slow.before_call([&](std::string_view operation, const fs::path*) {
    if (operation == "syncfs") whole_flush = true;
    if (operation != "write_back") return;
    ++write_backs;
    // The user cancels while this write-back, a slow one, is under way.
    scene.state.cancel_requested.store(true);
  });
  auto result = copy_items_blocking(scene.services(slow), texts({scene.sources / "dir"}),
                                    scene.destination.path().string(), kCopyDefaultPolicy);
  ASSERT_TRUE(result) << result.error();
  // The tree is one item of the selection, so a cancel in a file deep inside it gives one failure,
  // for dir.
  ASSERT_EQ(result->failures.size(), 1u);
  EXPECT_EQ(result->failures[0].error, "Operation cancelled");
  // The write-back under way ends; no further chunk is copied and nothing more is flushed.
  EXPECT_EQ(write_backs, 1u);
  EXPECT_FALSE(whole_flush);
  // The lower bound is the part of the large file written before the cancel. The small files add 1
  // + 3000 + 3 = 3004 bytes at most; how many of them come first depends on the order in which the
  // folder is listed, hence a range and not one number.
  EXPECT_GE(scene.state.bytes_copied.load(), 32u << 20);
  EXPECT_LE(scene.state.bytes_copied.load(), (32u << 20) + 3004u);
  EXPECT_TRUE(fs::is_empty(scene.destination.path())) << "the staging copy is removed";
}

// Everything of a copied tree is on the disk before the staging item takes its name: through
// one flush of the file system and of the top folder where that flush is trusted, else through
// an fsync of every file and folder.
TEST(MoveAndCopy, ATreeIsFlushedWholeBeforeItsRename) {
  // Forces the answer about whole flushes, so both ways are tested whatever the file system below.
  // The real answer is still asked for first, and an error from it is passed on.
  struct Recording final : platform::FaultyFileSystem {
    bool whole = true;
    platform::FsResult<bool> flushes_as_a_whole(int fd) override {
      auto real = FaultyFileSystem::flushes_as_a_whole(fd);
      if (!real) return real;
      return whole;
    }
  };
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "flushed as a whole" : "flushed item by item");
    Scene scene;
    make_sample_tree(scene.sources / "dir");
    const auto fresh = snapshot(scene.sources / "dir");
    Recording recording;
    recording.whole = whole;
    std::vector<std::string> calls;
    // Only calls that bear on durability are kept, in order. Recording the others would tie the
    // test to how the data itself is copied.
    recording.before_call([&](std::string_view operation, const fs::path*) {
      if (operation == "fsync" || operation == "syncfs" || operation == "rename")
        calls.emplace_back(operation);
    });
    auto result = copy_items_blocking(scene.services(recording), texts({scene.sources / "dir"}),
                                      scene.destination.path().string(), kCopyDefaultPolicy);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->failures.empty()) << result->failures.front().error;
    EXPECT_EQ(snapshot(scene.destination / "dir"), fresh);
    // Three files and two folders, or the file system and the top folder; after the rename
    // the receiving folder.
    const std::vector<std::string> expected =
        whole ? std::vector<std::string>{"syncfs", "fsync", "rename", "fsync"}
              : std::vector<std::string>{"fsync", "fsync",  "fsync", "fsync",
                                         "fsync", "rename", "fsync"};
    EXPECT_EQ(calls, expected);
  }
}

// A copy that keeps a folder open per level has to let some go in a deep tree and find them again
// on the way back. The 90 levels are there to force that.
TEST(CopyEngine, ATreeDeeperThanItsHeldFoldersIsCopiedWhole) {
  WorkDir dir;
  fs::path deepest = dir / "tree";
  for (int level = 0; level < 90; ++level) {
    deepest /= "d";
    // Levels 0, 30 and 60 put a file beside the subfolder, so there is content to copy at several
    // depths and not just at the bottom. Each file holds its level, so a swap between them would
    // show.
    if (level % 30 == 0) write_file(deepest.parent_path() / "f.txt", std::to_string(level));
  }
  fs::create_directories(deepest);
  write_file(deepest / "bottom.txt", "bottom");
  // No f.txt lies directly above the deepest folder, so this link dangles. It must be copied by
  // its text alone.
  fs::create_symlink("../f.txt", deepest / "link");
  FileOperationState state;
  CopyEngine engine{platform::system_file_system(), state};
  ASSERT_TRUE(copy_via_staging(engine, dir / "tree", dir / "copy"));
  EXPECT_EQ(snapshot(dir / "copy"), snapshot(dir / "tree"));
  EXPECT_TRUE(staging_items(dir.path()).empty());
}

// A file of a tree is made with its source's permission bits; where the creation takes some
// away (the umask, a default ACL of the receiving folder), they are set again.
TEST(CopyEngine, TheFilesOfATreeKeepTheirPermissionBitsWhateverTheUmask) {
  // Chosen so that a mask has something to take: under 022 a file made with 0666 gets 0644, and
  // 0777 becomes 0755. 0444 cannot be reopened for writing by an ordinary user, and 04755 carries
  // a set-user-id bit.
  const std::vector<unsigned> modes = {0644, 0600, 0755, 0666, 0444, 0640, 0777, 0707, 04755};
  // Keeps the special bits as well as the nine permission bits, so a copy that carried over
  // set-user-id would be noticed.
  const auto mode_of = [](const fs::path& path) {
    struct stat buffer {};
    EXPECT_EQ(::lstat(path.c_str(), &buffer), 0) << path;
    return static_cast<unsigned>(buffer.st_mode & 07777);
  };
  for (bool acl : {false, true}) {
    // 0 takes nothing away and is the plain case; 077 takes all rights of group and others.
    for (unsigned mask : {022u, 077u, 0u}) {
      SCOPED_TRACE(fmt::format("umask {:03o}{}", mask, acl ? ", a default ACL" : ""));
      WorkDir dir;
      fs::create_directories(dir / "tree");
      for (unsigned mode : modes) {
        write_file(dir / "tree" / fmt::format("{:o}", mode), "x");
        // Set by chmod, since the mode at creation depends on the umask of the test program. Each
        // file is named after its mode in octal, so 0644 lies in "644".
        ASSERT_EQ(::chmod((dir / "tree" / fmt::format("{:o}", mode)).c_str(), mode), 0);
      }
      // The ACL goes on the receiving folder alone. New files inherit a default ACL from the
      // folder they are made in, so the source tree is unaffected.
      fs::create_directories(dir / "to");
      if (acl) {
        // user::rwx, group::r-x, other::---: what a new file may get besides the owner's bits.
        const std::uint32_t value[] = {
            2,      0x0001 | (7u << 16), 0xFFFFFFFF, 0x0004 | (5u << 16), 0xFFFFFFFF,
            0x0020, 0xFFFFFFFF};
        // A file system without ACLs refuses the attribute. The rounds without one come first in
        // the loop, so they have already been checked when this skips the rest.
        if (::setxattr((dir / "to").c_str(), "system.posix_acl_default", value, sizeof value, 0) !=
            0)
          GTEST_SKIP() << "no ACLs here";
      }
      // The umask belongs to the whole process. It is changed just for the copy and put back
      // before the ASSERT, which could leave the function. Where a folder has a default ACL, Linux
      // uses that in place of the umask, so the two are separate causes of lost bits.
      const mode_t before = ::umask(mask);
      FileOperationState state;
      CopyEngine engine{platform::system_file_system(), state};
      auto copied = copy_via_staging(engine, dir / "tree", dir / "to/copy");
      ::umask(before);
      ASSERT_TRUE(copied) << copied.error();
      for (unsigned mode : modes) {
        // Never set-user-id or set-group-id.
        EXPECT_EQ(mode_of(dir / "to/copy" / fmt::format("{:o}", mode)), mode & 0777)
            << fmt::format("{:o}", mode);
      }
    }
  }
}

TEST(MoveAndCopy, AFolderIntoItselfAndACopyOfALink) {
  Scene scene;
  make_sample_tree(scene.sources / "dir");
  for (Op op : {Op::Move, Op::Copy}) {
    // The destination lies inside the item, so a copy would keep meeting its own output and a move
    // would cut the tree off from its parent. Both are refused for the item, while the command
    // itself succeeds.
    auto result =
        run(op, scene.services(), texts({scene.sources / "dir"}), scene.sources / "dir/inner", {});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].error, kIntoItself);
  }
  // The target is relative and nothing called dir exists at the destination, so the copied link
  // dangles there. Reading the link shows that its text was copied, not the file it led to.
  fs::create_symlink("dir/one.txt", scene.sources / "link");
  auto copied = copy_items_blocking(scene.services(), texts({scene.sources / "link"}),
                                    scene.destination.path().string(), kCopyDefaultPolicy);
  ASSERT_TRUE(copied);
  EXPECT_EQ(fs::read_symlink(scene.destination / "link"), "dir/one.txt");
}

// Opening a FIFO to read waits until someone opens it to write, so a copy that opened one would
// hang here. One pipe is given directly and one lies inside a tree, to cover both ways of meeting
// it.
TEST(MoveAndCopy, FifosAreRefusedWithoutBlockingAndTheLockIsReleased) {
  Scene scene;
  make_sample_tree(scene.sources / "dir");
  ASSERT_EQ(::mkfifo((scene.sources / "dir/inner/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((scene.sources / "pipe").c_str(), 0600), 0);
  for (Op op : {Op::Move, Op::Copy}) {
    auto result = run(op, scene.services(), texts({scene.sources / "dir", scene.sources / "pipe"}),
                      scene.destination.path(), {});
    ASSERT_TRUE(result);
    // The same two items pass as a move and fail as a copy.
    ASSERT_EQ(result->failures.size(), op == Op::Move ? 0u : 2u);
    if (op == Op::Copy) {
      // The message names the pipe inside the tree, not the selected folder, so the user can find
      // what stands in the way.
      EXPECT_EQ(result->failures[0].error, "Only files, folders and links can be copied: " +
                                               (scene.sources / "dir/inner/pipe").string());
    }
    // The move renames on one volume: the FIFO goes along unopened. Put everything back.
    if (op == Op::Move) {
      // The copy round needs the sources again and a destination with no names taken.
      fs::rename(scene.destination / "dir", scene.sources / "dir");
      fs::rename(scene.destination / "pipe", scene.sources / "pipe");
    }
  }
  // Across volumes the move copies: refused too, and the source stays whole.
  platform::FaultyFileSystem faulty;
  // A rename that reports a crossed volume turns the move into a copy followed by a removal,
  // without a second disk.
  faulty.fail_operation("rename", std::errc::cross_device_link);
  // Snapshots record a FIFO as "o" without opening it, so this comparison cannot hang either.
  const auto before = snapshot(scene.sources.path());
  auto moved = move_items_blocking(scene.services(faulty), texts({scene.sources / "dir"}),
                                   scene.destination.path().string(), kMoveDefaultPolicy);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->failures.size(), 1u);
  EXPECT_EQ(snapshot(scene.sources.path()), before);
  EXPECT_TRUE(staging_items(scene.destination.path()).empty());
  EXPECT_FALSE(scene.state.active.load());
  // The lock is free: the next operation begins at once.
  auto next = begin_file_operation(scene.state, 0);
  EXPECT_TRUE(next);
}

// Replace trashes what stands at the target before the new item takes its name. If that were the
// source or a folder around it, the data would go to the trash with it, so the check has to come
// first.
TEST(MoveAndCopy, ReplaceNeverTrashesTheSourceOrAFolderHoldingIt) {
  Scene scene;
  // parent/d/d moved into parent with replace would trash parent/d, which holds the source.
  fs::create_directories(scene.sources / "d");
  write_file(scene.sources / "d/d", "source");
  // A hard link at the destination is the source itself by device and inode.
  write_file(scene.sources / "same.txt", "same");
  // A hard link needs one volume, which a Scene without arguments gives. The paths differ, so
  // comparing them would not reveal that both are one file.
  fs::create_hard_link(scene.sources / "same.txt", scene.destination / "same.txt");
  // Both rounds share the Scene: each must leave everything as it was, so the second starts from
  // the same state as the first.
  for (Op op : {Op::Move, Op::Copy}) {
    // The item d/d goes into the folder that holds d, so its target name is d, the very folder it
    // lies in.
    auto result =
        run(op, scene.services(), texts({scene.sources / "d/d"}), scene.sources.path(), "replace");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].error,
              (scene.sources / "d").string() + " cannot be replaced: it is the source or holds it");
    auto linked = run(op, scene.services(), texts({scene.sources / "same.txt"}),
                      scene.destination.path(), "replace");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->failures.size(), 1u);
  }
  // Covers all four attempts: the trash was not even asked, so the refusal did not depend on its
  // answer.
  EXPECT_TRUE(scene.trash.handed().empty());
  EXPECT_EQ(read_file(scene.sources / "d/d"), "source");
  EXPECT_EQ(read_file(scene.sources / "same.txt"), "same");
  EXPECT_TRUE(staging_items(scene.sources.path()).empty());
}

TEST(MoveAndCopy, CancelWhileTheFirstChunkIsWrittenLeavesOnlyTheDoneItems) {
  for (bool kernel_copy : {true, false}) {
    SCOPED_TRACE(kernel_copy ? "kernel copy" : "read and write");
    Scene scene;
    write_file(scene.sources / "1.txt", "first");
    // 3 MiB is larger than one chunk, so data is left to copy when the cancel is noticed. The
    // files after it show that nothing further is started.
    write_file(scene.sources / "2.bin", std::string(3 << 20, 'x'));
    for (auto name : {"3.txt", "4.txt", "5.txt"}) write_file(scene.sources / name, name);
    platform::FaultyFileSystem faulty;
    // An error that says the kernel cannot copy between these files makes the engine read and
    // write by itself, so the second round covers that loop.
    if (!kernel_copy) faulty.fail_operation("copy_range", std::errc::cross_device_link);
    const std::string chunk_call = kernel_copy ? "copy_range" : "write";
    // The cancel arrives while the first chunk of the large file is under way.
    bool armed = false;
    bool sent = false;
    faulty.before_call([&](std::string_view operation, const fs::path* path) {
      // 1.txt is copied with the same calls. Waiting until 2.bin is opened keeps the cancel from
      // hitting the first file.
      if (operation == "open" && path != nullptr && path->filename() == "2.bin") armed = true;
      if (operation == chunk_call && armed && !sent) {
        sent = true;
        cancel_file_operation(scene.state);
      }
    });
    auto result = copy_items_blocking(
        scene.services(faulty),
        texts({scene.sources / "1.txt", scene.sources / "2.bin", scene.sources / "3.txt",
               scene.sources / "4.txt", scene.sources / "5.txt"}),
        scene.destination.path().string(), kCopyDefaultPolicy);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->destinations, texts({scene.destination / "1.txt"}));
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].path, (scene.sources / "2.bin").string());
    EXPECT_EQ(result->failures[0].error, "Operation cancelled");
    // 5 bytes come from "first" in 1.txt. The cancel arrives before the chunk's call, but the
    // chunk under way is still finished and counted; the next one is not begun.
    EXPECT_EQ(scene.state.bytes_copied.load(), 5u + kCopyChunk);
    // Two items were dealt with, one copied and one cancelled. The other three are neither counted
    // here nor listed as failures, though the total still says 5.
    EXPECT_EQ(scene.state.completed.load(), 2u);
    EXPECT_EQ(scene.state.total.load(), 5u);
    EXPECT_TRUE(scene.state.cancel_requested.load());
    // One entry means 1.txt alone: no part of 2.bin under its own name or a staging name.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(scene.destination.path()), fs::directory_iterator()),
        1);
  }
}

// The program's end stops a running copy or move between two pieces, as a cancel does: the item
// in hand fails, its staging item goes, its source stays whole, nothing stands under its final
// name, and the items after it are not started.
TEST(MoveAndCopy, TheRuntimesStopMidCopyLeavesNothingHalfWritten) {
  for (Op op : {Op::Copy, Op::Move}) {
    SCOPED_TRACE(op == Op::Move ? "move across volumes" : "copy");
    Scene scene;
    write_file(scene.sources / "1.txt", "first");
    fs::create_directories(scene.sources / "2");
    write_file(scene.sources / "2/small.txt", "small");
    write_file(scene.sources / "2/big.bin", std::string(3 << 20, 'x'));
    write_file(scene.sources / "3.txt", "third");
    // The second item fails and the third is never reached, so both have to be found unchanged
    // later, in a move too.
    const auto second = snapshot(scene.sources / "2");
    const auto third = snapshot(scene.sources / "3.txt");
    // Renames out of the source's folder cross a volume, so a move copies.
    struct CrossVolume final : platform::FaultyFileSystem {
      fs::path source_root;
      platform::FsResult<void> rename_once(const fs::path& from, const fs::path& to,
                                           platform::RenameMode mode) override {
        // Fails only when the item would leave the source folder. Renames inside the destination
        // go through, as the staging item still needs one to take its final name.
        if (from.native().starts_with(source_root.native()) &&
            !to.native().starts_with(source_root.native()))
          return std::unexpected(std::make_error_code(std::errc::cross_device_link));
        return FaultyFileSystem::rename_once(from, to, mode);
      }
    } faulty;
    faulty.source_root = scene.sources.path();
    // The operation runs on the runtime's blocking thread, where it can notice the runtime's stop;
    // run directly from the test it would have no runtime to listen to.
    shell::Runtime runtime({.workers = 1, .blocking = 1});
    // The program ends while the first chunk of the large file is under way.
    bool armed = false;
    bool sent = false;
    faulty.before_call([&](std::string_view operation, const fs::path* path) {
      if (operation == "open" && path != nullptr && path->filename() == "big.bin") armed = true;
      // Either call counts as the first chunk, as which one is used depends on the file system
      // below.
      if ((operation == "copy_range" || operation == "write") && armed && !sent) {
        sent = true;
        runtime.request_stop();
      }
    });
    auto result =
        shell::start_blocking(runtime, [&] {
          return run(op, scene.services(faulty),
                     texts({scene.sources / "1.txt", scene.sources / "2", scene.sources / "3.txt"}),
                     scene.destination.path(), {});
        }).wait();
    // There are two layers of result: the outer tells whether the task gave a value at all, the
    // inner is the operation's own. The stop must show in neither, only in the failure of the item
    // in hand.
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error();
    const FileOperationResult& done = **result;
    EXPECT_EQ(done.destinations, texts({scene.destination / "1.txt"}));
    ASSERT_EQ(done.failures.size(), 1u);
    // The failure is named after the selected folder 2, although the stop came while big.bin
    // inside it was being copied.
    EXPECT_EQ(done.failures[0].path, (scene.sources / "2").string());
    EXPECT_EQ(done.failures[0].error, "Operation cancelled");
    EXPECT_FALSE(fs::exists(scene.destination / "2"));
    EXPECT_FALSE(fs::exists(scene.destination / "3.txt"));
    EXPECT_TRUE(staging_items(scene.destination.path()).empty());
    EXPECT_EQ(snapshot(scene.sources / "2"), second);
    EXPECT_EQ(snapshot(scene.sources / "3.txt"), third);
    // Item 1.txt was done and item 2 failed; 3.txt was not started and is not counted.
    EXPECT_EQ(scene.state.completed.load(), 2u);
    EXPECT_FALSE(scene.state.active.load());
    runtime.shutdown();
  }
}

// A move across volumes deletes the source after the copy. Whatever was added or changed in
// between is not in the copy, so deleting the whole tree would lose it.
TEST(MoveAndCopy, ACrossVolumeMoveRemovesOnlyWhatItCopied) {
  Scene scene;
  make_sample_tree(scene.sources / "dir");
  // Renames out of the source's folder cross a volume; the staging rename stays inside one.
  struct CrossVolume final : platform::FaultyFileSystem {
    fs::path source_root;
    platform::FsResult<void> rename_once(const fs::path& from, const fs::path& to,
                                         platform::RenameMode mode) override {
      // The first rename, straight from the source to the destination, is refused here and turns
      // the move into a copy.
      if (from.native().starts_with(source_root.native()) &&
          !to.native().starts_with(source_root.native()))
        return std::unexpected(std::make_error_code(std::errc::cross_device_link));
      return FaultyFileSystem::rename_once(from, to, mode);
    }
  } cross;
  cross.source_root = scene.sources.path();
  bool added = false;
  cross.before_call([&](std::string_view operation, const fs::path* path) {
    // When everything is copied (the staging folder is about to take its name), someone adds
    // a file and changes another.
    if (operation == "rename" && path != nullptr && !added &&
        path->parent_path() == scene.destination.path() &&
        path->filename().string().starts_with(".filesSystem-part-")) {
      // Set before the writes, so the change happens once even if the staging item's rename is
      // tried again.
      added = true;
      write_file(scene.sources / "dir/new.txt", "added meanwhile");
      // one.txt has already been copied with the content "1". Its name is known to the move, so it
      // is the changed content that must keep it from being removed.
      write_file(scene.sources / "dir/one.txt", "changed");
    }
  });
  auto result = move_items_blocking(scene.services(cross), texts({scene.sources / "dir"}),
                                    scene.destination.path().string(), kMoveDefaultPolicy);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->failures.size(), 1u);
  // The item is at its destination and still reported as a failure, so the user learns what stayed
  // behind: first the file that changed, then the one that appeared.
  EXPECT_EQ(result->failures[0].error,
            "Moved; what appeared or changed in the source meanwhile was left there: " +
                (scene.sources / "dir/one.txt").string() + ", " +
                (scene.sources / "dir/new.txt").string());
  EXPECT_EQ(read_file(scene.sources / "dir/new.txt"), "added meanwhile");
  EXPECT_EQ(read_file(scene.sources / "dir/one.txt"), "changed");
  // The untouched parts of the source do go: inner held only copied items, so it is removed with
  // them.
  EXPECT_FALSE(fs::exists(scene.sources / "dir/inner"));
  EXPECT_EQ(read_file(scene.destination / "dir/inner/three.txt"), "333");
}

TEST(CopyEngine, FreeCopyNames) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  fs::create_directories(dir / "Photos.2024");
  for (auto name : {"report.pdf", "report - Copy.pdf", "report - Copy (2).pdf", "archive.tar.gz",
                    ".env", "README", "dots."})
    write_file(dir / name, "x");
  fs::create_symlink("missing", dir / "README - Copy");  // a dangling link takes the name
  struct Case {
    std::string name;
    std::string expected;
  };
  // With two report copies present the count goes on to (3). Only the last extension is split off,
  // so archive.tar.gz keeps ".tar" in its stem. A leading dot is no extension, nor is ".2024" on a
  // folder, while the bare dot of "dots." counts as one. A free name comes back unchanged.
  const std::vector<Case> cases = {
      {"report.pdf", "report - Copy (3).pdf"},
      {"archive.tar.gz", "archive.tar - Copy.gz"},
      {".env", ".env - Copy"},
      {"Photos.2024", "Photos.2024 - Copy"},
      {"README", "README - Copy (2)"},
      {"dots.", "dots - Copy."},
      {"free.txt", "free.txt"},
  };
  for (const auto& c : cases) {
    // Nothing is created by the search, so the cases do not take names from each other and their
    // order does not matter.
    auto found = find_free_copy_name(real, dir / c.name, dir.path(), c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->filename().string(), c.expected);
  }
}

TEST(CopyEngine, ModesAndEmptyItemsAndStagingNumbers) {
  WorkDir dir;
  FileOperationState state;
  CopyEngine engine{platform::system_file_system(), state};
  write_file(dir / "ro.txt", "read only");
  // The copy has to be written although its final mode, 0440, lets nobody write. The snapshot
  // compares the mode as well as the content.
  fs::permissions(dir / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  write_file(dir / "empty", "");
  fs::create_directories(dir / "void");
  for (auto name : {"ro.txt", "empty", "void"}) {
    ASSERT_TRUE(copy_via_staging(engine, dir / name, dir / (std::string(name) + ".copy")));
    EXPECT_EQ(snapshot(dir / (std::string(name) + ".copy")), snapshot(dir / name)) << name;
  }
  // "read only" is 9 characters; the empty file and the empty folder add nothing.
  EXPECT_EQ(state.bytes_copied.load(), 9u);
  // Numbers come from one running counter: this call takes one and the path below takes the next,
  // hence first + 1. The process id in the name keeps two running programs from choosing the same
  // one.
  const auto first = next_staging_number();
  EXPECT_EQ(staging_path_for(dir / "x").filename().string(),
            ".filesSystem-part-" + std::to_string(::getpid()) + "-" + std::to_string(first + 1));
}

}  // namespace
}  // namespace diver::files
