// Every operation run again and again with one failing file-system call, the Nth, for N = 1,
// 2, … until the failure falls beyond the operation's last call. After each run no staging
// item is left and nothing is lost: each item is whole at its source or whole at its
// destination, an item replaced is whole at its place or in the trash, and an item reported
// done is whole where the reply says.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/operations/batch_rename.h"
#include "files/operations/copy_engine.h"
#include "files/operations/move_copy.h"
#include "files/operations/save_generated.h"
#include "files/operations/zip_extract.h"
#include "fixture.h"
#include "platform/fake/fake_fs.h"
#include "zip_writer.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::FolderTrash;
using testing::make_sample_tree;
using testing::read_file;
using testing::Snapshot;
using testing::snapshot;
using testing::staging_items;
using testing::WorkDir;
using testing::write_file;

// Upper bound for the search over N. An operation that never gets past its injected failure ends
// the loop here with succeeded still false, and the test fails instead of running forever.
constexpr std::size_t kMaxCalls = 5000;

// A file system that counts and fails like the fake and, for a move between volumes, refuses
// renames that leave the source folder before the inner call is made.
class Volumes final : public platform::FaultyFileSystem {
 public:
  // Unset means everything is on one volume. When set, this folder plays the other volume although
  // all files share one disk.
  std::optional<fs::path> source_root;
  platform::FsResult<void> rename_once(const fs::path& from, const fs::path& to,
                                       platform::RenameMode mode) override {
    // Only renames that cross out of the source folder are refused. Within it, or wholly on the
    // destination side, they go through, so a staged copy can still receive its final name.
    if (source_root && from.native().starts_with(source_root->native()) &&
        !to.native().starts_with(source_root->native())) {
      // Still one call of the operation: an injected failure lands here too.
      if (auto counted = FaultyFileSystem::lstat(from);
          !counted && counted.error() != std::errc::no_such_file_or_directory)
        return std::unexpected(counted.error());
      // This is the error a real rename between volumes gives, and the one that makes a move fall
      // back to copying and then deleting.
      return std::unexpected(std::make_error_code(std::errc::cross_device_link));
    }
    return FaultyFileSystem::rename_once(from, to, mode);
  }
};

enum class Op { Move, Copy };

// The policy a page names ("skip", "keep_both", "replace").
ConflictPolicy policy_of(const std::string& name) {
  // value() throws on an unknown name, so a misspelt policy in a table stops the test instead of
  // running with a default.
  return parse_conflict_policy(name, kMoveDefaultPolicy).value();
}
enum class Where { SameVolume, AcrossVolumes };

struct Case {
  Op op;
  std::string policy;
  Where where;
  std::errc error;
};

// Label for the trace, so a failure names its row of the table.
std::string name_of(const Case& c) {
  return std::string(c.op == Op::Move ? "move " : "copy ") + c.policy +
         (c.where == Where::SameVolume ? " same volume " : " across volumes ") +
         std::make_error_code(c.error).message();
}

// Runs two items, a file and a folder, through each combination of operation, policy and volume,
// which makes 2 × 3 × 2 = 12 cases. Both names are already taken at the destination, so each run
// has to apply its policy.
TEST(FaultInjection, MoveAndCopyLoseNothingWhereverACallFails) {
  std::vector<Case> cases;
  for (Op op : {Op::Move, Op::Copy})
    for (std::string policy : {"skip", "keep_both", "replace"})
      for (Where where : {Where::SameVolume, Where::AcrossVolumes})
        cases.push_back({op, policy, where, std::errc::io_error});
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c));
    bool succeeded = false;
    // Each N gets fresh folders, trash and state, because a failed run may have changed some of
    // them legitimately.
    for (std::size_t n = 1; n < kMaxCalls && !succeeded; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      WorkDir root(testing::scratch_volume());
      const fs::path sources = root / "from";
      const fs::path folder = root / "to";
      fs::create_directories(folder);
      fs::create_directories(sources);
      write_file(sources / "a.txt", "new a");
      make_sample_tree(sources / "dir");
      write_file(folder / "a.txt", "old a");
      make_sample_tree(folder / "dir");
      // Makes the old folder differ from the new one. Without it both would be the same sample
      // tree, and the checks could not tell a replaced folder from an untouched one.
      write_file(folder / "dir/only-old.txt", "old");
      // All four snapshots are taken before the operation and are the only record of what each
      // item must look like afterwards.
      const Snapshot new_a = snapshot(sources / "a.txt"), new_dir = snapshot(sources / "dir");
      const Snapshot old_a = snapshot(folder / "a.txt"), old_dir = snapshot(folder / "dir");
      FolderTrash trash(root / "trash");
      FileOperationState state;
      Volumes fs_under_test;
      if (c.where == Where::AcrossVolumes) fs_under_test.source_root = sources;
      // Set only after the setup; the preparation above uses the standard library directly and
      // adds nothing to the count.
      fs_under_test.fail_call(n, c.error);
      const OperationServices services{fs_under_test, state, trash};
      const std::vector<std::string> items = {(sources / "a.txt").string(),
                                              (sources / "dir").string()};
      auto result =
          c.op == Op::Move
              ? move_items_blocking(services, items, folder.string(), policy_of(c.policy))
              : copy_items_blocking(services, items, folder.string(), policy_of(c.policy));
      // Fewer calls than N means that the failure was never reached. If an operation makes 40
      // calls, N = 41 is the first undisturbed run and ends the search.
      const bool beyond = fs_under_test.calls() < n;
      // Checked whether the command failed or not: cleaning up may not depend on the outcome.
      ASSERT_TRUE(staging_items(root.path()).empty());
      ASSERT_FALSE(state.active.load());
      if (!result) {
        // Only the first checks can fail the whole command: then nothing was touched.
        EXPECT_EQ(snapshot(sources / "a.txt"), new_a);
        EXPECT_EQ(snapshot(folder / "a.txt"), old_a);
        continue;
      }
      const auto trashed = trash.received();
      // Looks for the old item by content, not by name, so the trash is free to store it under
      // another name.
      const auto in_trash = [&](const Snapshot& old) {
        return std::find(trashed.begin(), trashed.end(), old) != trashed.end();
      };
      struct Item {
        fs::path source;
        std::string name;
        // References to the snapshots above, which outlive the loop; copying whole trees for each
        // item is avoided.
        const Snapshot& fresh;
        const Snapshot& old;
      };
      for (const Item& item : {Item{sources / "a.txt", "a.txt", new_a, old_a},
                               Item{sources / "dir", "dir", new_dir, old_dir}}) {
        SCOPED_TRACE(item.name);
        const fs::path destination = folder / item.name;
        const fs::path copy_name =
            folder / (item.name == "a.txt" ? std::string("a - Copy.txt") : "dir - Copy");
        // Under "keep_both" the new item gets the free copy name and the old one must stay at the
        // destination; the other policies use the original name.
        const fs::path placed = c.policy == "keep_both" ? copy_name : destination;
        const bool whole_at_source = snapshot(item.source) == item.fresh;
        const bool whole_at_destination = snapshot(placed) == item.fresh;
        // Either place will do, both is allowed: a move that fails while deleting its source may
        // leave two whole copies. A partial item in both places is what this excludes.
        EXPECT_TRUE(whole_at_source || whole_at_destination);
        if (c.op == Op::Copy) {
          EXPECT_TRUE(whole_at_source);
        }
        // The old item is where it was, or in the trash; only "replace" may move it.
        if (snapshot(destination) != item.old) {
          EXPECT_EQ(c.policy, "replace");
          EXPECT_TRUE(in_trash(item.old));
        }
        if (c.policy == "keep_both" && !whole_at_destination) {
          // A copy name that holds something incomplete would look like a finished file to the
          // user, so it must not exist at all.
          EXPECT_FALSE(fs::exists(copy_name));
        }
        const bool reported = std::find(result->destinations.begin(), result->destinations.end(),
                                        placed.string()) != result->destinations.end();
        if (reported) {
          EXPECT_TRUE(whole_at_destination);
          if (c.op == Op::Move) {
            // symlink_status also sees a dangling link, so a move is reported done only when
            // nothing at all is left at the source.
            EXPECT_FALSE(fs::exists(fs::symlink_status(item.source)));
          }
        }
      }
      if (beyond) {
        succeeded = true;
        EXPECT_TRUE(result->failures.empty())
            << result->failures.front().path << ": " << result->failures.front().error;
        // In the undisturbed run both items are accounted for: skipped under "skip", completed
        // under the other two policies.
        EXPECT_EQ(result->completed + result->skipped, 2u);
      }
    }
    EXPECT_TRUE(succeeded);
  }
}

// Runs the disk full at each chunk of one file, for both ways of copying data, and checks the byte
// counter as well as the cleanup.
TEST(FaultInjection, NoSpaceAtChunkKLeavesNoStaging) {
  for (bool kernel_copy : {true, false}) {
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(std::string(kernel_copy ? "kernel copy" : "read and write") + " chunk " +
                   std::to_string(k));
      WorkDir root;
      // Three times 1,048,576 bytes plus one: the extra byte makes sure a fourth, nearly empty
      // chunk is needed, so k = 4 also hits a call.
      write_file(root / "big.bin", std::string((3 << 20) + 1, 'z'));
      fs::create_directories(root / "to");
      platform::FaultyFileSystem faulty;
      // With this error the copy falls back to reading and writing, so the chunks are then counted
      // on "write".
      if (!kernel_copy) faulty.fail_operation("copy_range", std::errc::invalid_argument);
      const std::string chunk_call = kernel_copy ? "copy_range" : "write";
      int chunk = 0;
      faulty.before_call([&](std::string_view operation, const fs::path*) {
        // The hook runs just before the call it announces, so a failure set for call 1 here hits
        // this very chunk.
        if (operation == chunk_call && ++chunk == k)
          faulty.fail_call(1, std::errc::no_space_on_device);
      });
      FileOperationState state;
      FolderTrash trash(root / "trash");
      auto result = copy_items_blocking({faulty, state, trash},
                                        std::vector<std::string>{(root / "big.bin").string()},
                                        (root / "to").string(), kCopyDefaultPolicy);
      ASSERT_TRUE(result);
      ASSERT_EQ(result->failures.size(), 1u);
      EXPECT_EQ(result->failures[0].error, "No space left on device (os error 28)");
      // Only finished chunks count. With k = 1 the counter is 0; with k = 3 it shows two full
      // chunks.
      EXPECT_EQ(state.bytes_copied.load(), static_cast<std::uint64_t>(k - 1) * kCopyChunk);
      EXPECT_TRUE(fs::is_empty(root / "to"));
    }
  }
}

// Covers the moments between checking a destination and using it, and a trash that refuses. In
// both, the item must fail by itself while the source stays whole and whatever is at the
// destination survives.
TEST(FaultInjection, RaceAndRefusalTable) {
  struct Race {
    std::string name;
    Op op;
    std::string policy;
    // Selects the simulated second volume, where the final rename comes after a copy into staging.
    bool across;
    bool trash_refuses;
    bool create_before_final_rename;
    std::string expected;  // the item's failure; {} is filled in with the destination
  };
  const std::vector<Race> races = {
      {"copy: the destination appears before the rename", Op::Copy, "skip", false, false, true,
       "Destination already exists: {}"},
      {"move: the destination appears before the rename", Op::Move, "skip", false, false, true,
       "Destination already exists: {}"},
      {"move across volumes: the destination appears", Op::Move, "skip", true, false, true,
       "Destination already exists: {}"},
      {"move replace: the destination appears after the trash", Op::Move, "replace", false, false,
       true, "Destination already exists: {}"},
      {"copy replace: the destination appears after the trash", Op::Copy, "replace", false, false,
       true, "Destination already exists: {}"},
      {"move replace: the trash refuses", Op::Move, "replace", false, true, false, "trash is full"},
      {"move replace across volumes: the trash refuses", Op::Move, "replace", true, true, false,
       "trash is full"},
      {"copy replace: the trash refuses", Op::Copy, "replace", false, true, false, "trash is full"},
  };
  for (const auto& race : races) {
    SCOPED_TRACE(race.name);
    WorkDir root;
    const fs::path sources = root / "from";
    const fs::path folder = root / "to";
    fs::create_directories(folder);
    make_sample_tree(sources / "dir");
    const Snapshot fresh = snapshot(sources / "dir");
    const fs::path destination = folder / "dir";
    // Only a replace starts with something in the way. For the other rows the name is free at
    // first, so the item is not skipped and gets as far as the rename.
    if (race.policy == "replace") write_file(destination, "old");
    FolderTrash trash(root / "trash");
    if (race.trash_refuses) trash.refuse("trash is full");
    Volumes faulty;
    if (race.across) faulty.source_root = sources;
    // For a replace the name becomes free only once the trash has the old item, so the intruder
    // arrives after that. A rename refused as crossing volumes is announced as "lstat", not
    // "rename", so it does not trigger this too early.
    faulty.before_call([&](std::string_view operation, const fs::path*) {
      // The rename that would give the item its final name: nothing is there just before it.
      if (race.create_before_final_rename && operation == "rename" &&
          !fs::exists(fs::symlink_status(destination)))
        write_file(destination, "theirs");
    });
    FileOperationState state;
    auto result = race.op == Op::Move
                      ? move_items_blocking({faulty, state, trash},
                                            std::vector<std::string>{(sources / "dir").string()},
                                            folder.string(), policy_of(race.policy))
                      : copy_items_blocking({faulty, state, trash},
                                            std::vector<std::string>{(sources / "dir").string()},
                                            folder.string(), policy_of(race.policy));
    ASSERT_TRUE(result);
    // The command as a whole succeeds; the lost race is the failure of its one item.
    ASSERT_EQ(result->failures.size(), 1u);
    std::string expected = race.expected;
    if (auto at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, destination.string());
    EXPECT_EQ(result->failures[0].error, expected);
    // The source must be intact even after a move, in which the staged data already existed.
    EXPECT_EQ(snapshot(sources / "dir"), fresh);
    EXPECT_TRUE(staging_items(root.path()).empty());
    if (race.create_before_final_rename) {
      // The final rename must never overwrite: what another program put there in the last moment
      // stays.
      EXPECT_EQ(read_file(destination), "theirs");
    }
    if (race.trash_refuses) {
      // When the trash refuses, the old item may be neither deleted nor overwritten.
      EXPECT_EQ(read_file(destination), "old");
    }
  }
}

// Fixes the order for a replace between volumes: copy everything, flush it, and only then send the
// old item to the trash. Failures in writing data, creating folders and flushing must all come
// before the destination is touched.
TEST(FaultInjection, AReplacingMoveWhoseCopyFailsLeavesTheDestinationInPlace) {
  for (std::string failing : {"copy_range", "make_directory", "syncfs"}) {
    SCOPED_TRACE(failing);
    WorkDir root(testing::scratch_volume());
    make_sample_tree(root / "from/dir");
    fs::create_directories(root / "to/dir");
    write_file(root / "to/dir/old.txt", "old");
    const Snapshot fresh = snapshot(root / "from/dir");
    const Snapshot old = snapshot(root / "to/dir");
    FolderTrash trash(root / "trash");
    Volumes faulty;
    // Without this the move would be a single rename and none of the failing operations would be
    // reached.
    faulty.source_root = root / "from";
    // Fails the operation by name and not by count, so the test does not depend on how many calls
    // come before it.
    faulty.fail_operation(failing, std::errc::no_space_on_device);
    FileOperationState state;
    auto result = move_items_blocking({faulty, state, trash},
                                      std::vector<std::string>{(root / "from/dir").string()},
                                      (root / "to").string(), ConflictPolicy::Replace);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].error, "No space left on device (os error 28)");
    EXPECT_EQ(snapshot(root / "to/dir"), old);
    // Checks that the trash was never asked, which is stronger than finding the old folder back in
    // its place.
    EXPECT_TRUE(trash.handed().empty());
    EXPECT_EQ(snapshot(root / "from/dir"), fresh);
    EXPECT_TRUE(staging_items(root.path()).empty());
  }
}

// A batch is all or nothing: if any rename fails, the ones already made are undone. Only one call
// fails per run, so the undo itself can always finish here.
TEST(FaultInjection, BatchRenameRollsBackWhereverACallFails) {
  bool succeeded = false;
  for (std::size_t n = 1; n < kMaxCalls && !succeeded; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    WorkDir root;  // inside the user's folders: the new names pass the location rules
    for (auto name : {"a.txt", "b.tar.gz", ".env"}) write_file(root / name, name);
    fs::create_directories(root / "photos.2024");
    const Snapshot before = snapshot(root.path());
    platform::FaultyFileSystem faulty;
    faulty.fail_call(n, std::errc::io_error);
    std::vector<std::string> paths;
    // Mixes a plain file, a double extension, a leading dot and a folder, so failures fall between
    // renames of different kinds.
    for (auto name : {"a.txt", "b.tar.gz", ".env", "photos.2024"})
      paths.push_back((root / name).string());
    auto renamed = batch_rename_blocking(faulty, paths, "x-", "-y");
    // Past the last call the whole batch must succeed, with the suffix placed before the last
    // extension, also for the folder: "photos.2024" becomes "x-photos.2024-y"
    if (faulty.calls() < n) {
      succeeded = true;
      ASSERT_TRUE(renamed) << renamed.error();
      EXPECT_EQ(*renamed, (std::vector<std::string>{
                              (root / "x-a-y.txt").string(), (root / "x-b.tar-y.gz").string(),
                              (root / "x-.env-y").string(), (root / "x-photos.2024-y").string()}));
      continue;
    }
    // An injected failure anywhere: either planning read it as a missing item, or the renames
    // so far were undone.
    if (!renamed) {
      EXPECT_EQ(snapshot(root.path()), before) << renamed.error();
    }
    // The "; " joins a rename error to the report on the rollback. Errors from planning have no
    // such part, since nothing was renamed yet.
    if (!renamed && renamed.error().find("; ") != std::string::npos) {
      EXPECT_TRUE(renamed.error().ends_with("earlier renames were rolled back")) << renamed.error();
    }
  }
  EXPECT_TRUE(succeeded);
}

// The case the previous test cannot reach: a rollback that finds an old name occupied. It must
// leave the other program's file alone, keep the item under its new name and say so in the error.
TEST(FaultInjection, BatchRenameReportsAnIncompleteRollback) {
  WorkDir root;
  write_file(root / "a.txt", "a");
  write_file(root / "b.txt", "b");
  platform::FaultyFileSystem faulty;
  int renames = 0;
  faulty.before_call([&](std::string_view operation, const fs::path*) {
    // Before the second rename: the first item's old name is taken, and that rename fails.
    if (operation == "rename" && ++renames == 2) {
      write_file(root / "a.txt", "someone else");
      faulty.fail_call(1, std::errc::io_error);
    }
  });
  auto renamed = batch_rename_blocking(
      faulty, std::vector<std::string>{(root / "a.txt").string(), (root / "b.txt").string()}, "",
      "-1");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "Input/output error (os error 5); rollback incomplete: " +
                                 (root / "a.txt").string() + " was reused");
  // No content is lost: the first item keeps its new name, the intruder keeps the old one, and the
  // second item was never renamed.
  EXPECT_EQ(read_file(root / "a-1.txt"), "a");
  EXPECT_EQ(read_file(root / "a.txt"), "someone else");
  EXPECT_EQ(read_file(root / "b.txt"), "b");
}

// Saves under a name that is taken while a rival grabs the next free one, "out (1).pdf", so an
// undisturbed save has to end at "out (2).pdf".
TEST(FaultInjection, SaveNeverReplacesAndLeavesNoPartialFile) {
  bool succeeded = false;
  for (std::size_t n = 1; n < kMaxCalls && !succeeded; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    WorkDir root(testing::scratch_volume());
    write_file(root / "out.pdf", "existing");
    platform::FaultyFileSystem faulty;
    // Between the attempts another program takes the next free name.
    faulty.before_call([&](std::string_view operation, const fs::path* path) {
      // The path may be null for calls that have none, so it is tested first. Writing the file
      // just before the open means that an earlier check for a free name is already out of date;
      // only an open that refuses existing files notices.
      if (operation == "open" && path != nullptr && path->filename() == "out (1).pdf" &&
          !fs::exists(root / "out (1).pdf"))
        write_file(root / "out (1).pdf", "theirs");
    });
    faulty.fail_call(n, std::errc::io_error);
    const std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F'};
    auto saved = save_generated_file_blocking(faulty, root.path().string(), "out.pdf", bytes);
    EXPECT_EQ(read_file(root / "out.pdf"), "existing");
    // The rival's file may be missing if the failure came before that open, but if it exists it
    // must not have been overwritten.
    if (fs::exists(root / "out (1).pdf")) {
      EXPECT_EQ(read_file(root / "out (1).pdf"), "theirs");
    }
    // Neither taken name was reused, and the complete content is under the third one.
    if (faulty.calls() < n) {
      succeeded = true;
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(*saved, (root / "out (2).pdf").string());
      EXPECT_EQ(read_file(root / "out (2).pdf"), "%PDF");
    } else if (!saved) {
      // A failed save has to remove the file it created, or the user would find a truncated
      // document.
      EXPECT_FALSE(fs::exists(root / "out (2).pdf"));
    }
  }
  EXPECT_TRUE(succeeded);
}

// A file system whose flush of the whole is trusted or not, as the test says; the question
// itself is still one call of the operation.
class Flushing final : public platform::FaultyFileSystem {
 public:
  bool whole = true;
  platform::FsResult<bool> flushes_as_a_whole(int fd) override {
    // The inner call is made first, so it is counted and can fail like any other; only a
    // successful answer is replaced by the test's choice.
    auto real = FaultyFileSystem::flushes_as_a_whole(fd);
    if (!real) return real;
    return whole;
  }
};

// Extraction has to be all or nothing at the target, for both ways of flushing: one flush for the
// whole tree, or one for each item. The two make different calls, so each needs its own search
// over N.
TEST(FaultInjection, ZipExtractionLeavesNothingOrTheWholeTreeWhereverACallFails) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "flushed as a whole" : "flushed item by item");
    bool succeeded = false;
    for (std::size_t n = 1; n < kMaxCalls && !succeeded; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      WorkDir root(testing::scratch_volume());
      const fs::path archive = root / "report.zip";
      // The entries cover parents that have no entry of their own ("a/b/c.txt"), a file of 70,000
      // bytes, a file at the top and an empty folder.
      testing::write_raw_zip(archive, {{.name = "a/b/c.txt", .data = "c"},
                                       {.name = "a/d.txt", .data = std::string(70'000, 'd')},
                                       {.name = "top.txt", .data = "top"},
                                       {.name = "empty/", .data = ""}});
      // Built by hand next to the target, so the extracted tree is compared with an independent
      // copy and not with the extractor's own output.
      const fs::path expected_tree = root / "expected";
      fs::create_directories(expected_tree / "a/b");
      write_file(expected_tree / "a/b/c.txt", "c");
      write_file(expected_tree / "a/d.txt", std::string(70'000, 'd'));
      write_file(expected_tree / "top.txt", "top");
      fs::create_directories(expected_tree / "empty");
      const Snapshot expected = snapshot(expected_tree);
      const fs::path folder = root / "to";
      fs::create_directories(folder);
      // The folder takes the archive's name without its extension: "report.zip" gives "report".
      const fs::path target = folder / "report";
      Flushing faulty;
      faulty.whole = whole;
      faulty.fail_call(n, std::errc::io_error);
      auto extracted = extract_zip_archive_blocking(faulty, archive.string(), folder.string());
      // Holds for failures too, so a half-extracted tree may not remain under a staging name.
      ASSERT_TRUE(staging_items(root.path()).empty());
      succeeded = faulty.calls() < n;
      if (succeeded) {
        ASSERT_TRUE(extracted) << extracted.error();
      }
      if (extracted) {
        // Also where the failing call only asked whether the folder exists, and heard no.
        EXPECT_EQ(*extracted, target.string());
        EXPECT_EQ(snapshot(target), expected);
      } else if (fs::exists(fs::symlink_status(target))) {
        // Only the flush of the destination after the rename leaves the folder, then whole.
        EXPECT_EQ(faulty.calls(), n) << extracted.error();
        EXPECT_EQ(snapshot(target), expected);
      }
    }
    // Both flushing modes must reach a run without any failure within the limit, otherwise the
    // checks above never covered the whole extraction.
    EXPECT_TRUE(succeeded);
  }
}

}  // namespace
}  // namespace diver::files
