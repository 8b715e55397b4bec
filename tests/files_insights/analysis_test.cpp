// The duplicate finder and the storage analysis on fixture trees; the item limits through the
// injectable cap, and once at their true values.
#include "files/insights/analysis.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/path_safety.h"
#include "insights_app.h"

namespace diver::files::insights {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The canonical root of a temporary folder, as the replies spell their paths.
std::string root_of(const TempDir& dir) { return fs::canonical(dir.path()).string(); }

// Two kinds of refusal are kept apart. An empty or relative text fails with a message about the
// text itself, while an absolute path that names a file or nothing at all gets kChooseFolder.
TEST(AnalysisRoot, AFolderOrALinkToOneElseTheTextRulesAndOneText) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  write_file(dir / "file.txt", "x");
  // A link to a folder is accepted, and the value returned is the resolved target rather than the
  // link. The expected side goes through canonical too, because the temporary folder may itself
  // lie behind a link.
  EXPECT_EQ(*check_analysis_root((dir / "link").string()), fs::canonical(dir / "real"));
  EXPECT_EQ(check_analysis_root((dir / "file.txt").string()).error(), kChooseFolder);
  EXPECT_EQ(check_analysis_root((dir / "missing").string()).error(), kChooseFolder);
  EXPECT_EQ(check_analysis_root("").error(), path_messages::kEmpty);
  EXPECT_EQ(check_analysis_root("relative").error(), path_messages::kNotAbsolute);
}

TEST(Duplicates, EmptyTreesAndEmptyFilesGiveNoGroup) {
  TempDir dir;
  auto empty = find_duplicates_blocking(dir.path());
  // Comparing dumped text of an ordered_json pins the order of the keys as well as their values.
  // The root is echoed as it was handed in, so no canonical path is needed here.
  const auto want = nlohmann::ordered_json{{"root", dir.path().string()},
                                           {"checked_files", 0},
                                           {"skipped", 0},
                                           {"truncated", false},
                                           {"groups", nlohmann::json::array()}};
  EXPECT_EQ(to_json(empty).dump(), want.dump());
  write_file(dir / "a", "");
  write_file(dir / "b", "");
  // Both texts are nine bytes long, so size alone would pair them; the contents have to be
  // compared to keep them apart.
  write_file(dir / "c", "same size");
  write_file(dir / "d", "diff size");
  auto result = find_duplicates_blocking(dir.path());
  // Empty files still count as checked although they form no group: two empty and two of nine
  // bytes make four.
  EXPECT_EQ(result.checked_files, 4u);
  EXPECT_EQ(result.skipped, 0u);
  EXPECT_TRUE(result.groups.empty());
}

// The root is made canonical first so that the expected paths can be built by appending to it.
TEST(Duplicates, IdenticalFilesGroupLinksAndSpecialFilesAreNeverTaken) {
  TempDir dir;
  const std::string root = root_of(dir);
  fs::create_directories(dir / "x/y");
  write_file(dir / "b.txt", "0123456789");
  write_file(dir / "x/a.txt", "0123456789");
  write_file(dir / "x/y/c.txt", "0123456789");
  write_file(dir / "big1", "twenty bytes, same!!");
  write_file(dir / "x/big2", "twenty bytes, same!!");
  write_file(dir / "x/big3", "twenty bytes, same!!");
  write_file(dir / "lone.txt", "only one copy");
  fs::create_symlink(dir / "lone.txt", dir / "lone-link");
  fs::create_directory_symlink(dir / "x", dir / "x-link");
  // Opening a pipe for reading normally blocks until a writer appears, so a finder that took it
  // for a file could hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto result = find_duplicates_blocking(fs::path(root));
  // Three ten-byte files, three twenty-byte files and the lone one make seven. The two links and
  // the pipe are neither checked nor skipped; following x-link would have counted the files under
  // x twice.
  EXPECT_EQ(result.checked_files, 7u);
  EXPECT_EQ(result.skipped, 0u);
  ASSERT_EQ(result.groups.size(), 2u);
  EXPECT_EQ(result.groups[0].bytes_per_file, 20u);
  // One copy is kept, so three files of 20 bytes give back 2 * 20 = 40; the second group gives 2 *
  // 10 = 20 and comes after it. Paths within a group are in ascending order.
  EXPECT_EQ(result.groups[0].reclaimable_bytes, 40u);
  EXPECT_EQ(result.groups[0].paths,
            (std::vector<std::string>{root + "/big1", root + "/x/big2", root + "/x/big3"}));
  EXPECT_EQ(result.groups[1].reclaimable_bytes, 20u);
  EXPECT_EQ(result.groups[1].paths,
            (std::vector<std::string>{root + "/b.txt", root + "/x/a.txt", root + "/x/y/c.txt"}));
}

TEST(Duplicates, AnUnreadableCandidateIsSkippedAndTheOthersStillGroup) {
  // Permission bits do not stop root from reading, so the file below would join the group and the
  // counts would differ.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  for (auto name : {"a", "b", "c"}) write_file(dir / name, "same");
  fs::permissions(dir / "c", fs::perms::none);
  auto result = find_duplicates_blocking(dir.path());
  // The unreadable file shares its size with the others and counts both as checked and as skipped;
  // the two that can be read still make a group.
  EXPECT_EQ(result.checked_files, 3u);
  EXPECT_EQ(result.skipped, 1u);
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].paths.size(), 2u);
}

// Every item counts toward the cap, folders included; one more than the cap truncates.
TEST(Duplicates, TheItemCapCountsEveryItem) {
  TempDir dir;
  fs::create_directory(dir / "f");
  write_file(dir / "f/a", "1");
  write_file(dir / "b", "1");
  // The items are f, f/a and b, so a cap of 3 is just enough. The root itself is not counted.
  EXPECT_FALSE(find_duplicates_blocking(dir.path(), 3).truncated);
  auto cut = find_duplicates_blocking(dir.path(), 2);
  EXPECT_TRUE(cut.truncated);
  // The folder f has to be met before f/a, so any two items reached include f and leave room for
  // one file at most. The bound holds whichever order the directory is listed in.
  EXPECT_LE(cut.checked_files, 1u);
}

// Failures come back as their message, and a success is the word "resolved" followed by the JSON,
// so one string comparison covers both outcomes.
TEST(Duplicates, TheCommandChecksArgumentsWindowAndRoot) {
  testing::FakeApp fake;
  TempDir dir;
  write_file(dir / "f", "x");
  EXPECT_EQ(call(fake, "files", "find_duplicates"),
            "invalid args `root` for command `find_duplicates`: command find_duplicates missing "
            "required key root");
  EXPECT_EQ(call(fake, "main", "find_duplicates", {{"root", dir.path().string()}}),
            "not available in window main");
  EXPECT_EQ(call(fake, "files", "find_duplicates", {{"root", (dir / "f").string()}}),
            kChooseFolder);
  // The expected scan starts from the canonical folder because the reply names the resolved root,
  // not the text that was sent.
  EXPECT_EQ(call(fake, "files", "find_duplicates", {{"root", dir.path().string()}}),
            "resolved " + to_json(find_duplicates_blocking(fs::canonical(dir.path()))).dump());
}

TEST(ExtensionKey, LowerCaseTextAfterTheLastDot) {
  // A leading dot starts no extension and a trailing dot leaves none. The byte \xff is not valid
  // UTF-8 and falls back to "(none)". Lowering covers ASCII letters alone: in "ÄB" the B changes
  // and the Ä stays.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/A.JPG", "jpg"},       {"/a/b.jpg", "jpg"},      {"/a/a.tar.gz", "gz"},
      {"/a/.profile", "(none)"}, {"/a/notes.", "(none)"},  {"/a/README", "(none)"},
      {"/a/x.\xff", "(none)"},   {"/a/Report.PDF", "pdf"}, {"/a/x.ÄB", "Äb"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(extension_key(path), key) << path;
}

TEST(Storage, EmptyFoldersBucketsAndZeroByteFiles) {
  TempDir dir;
  const std::string root = root_of(dir);
  const auto want = nlohmann::ordered_json({{"root", root},
                                            {"total_bytes", 0},
                                            {"file_count", 0},
                                            {"skipped", 0},
                                            {"truncated", false},
                                            {"buckets", nlohmann::json::array()},
                                            {"tiles", nlohmann::json::array()}});
  // The whole reply is compared as text, so an empty folder must still give both lists as empty
  // arrays rather than null or missing keys.
  EXPECT_EQ(to_json(analyze_storage_blocking(fs::path(root), VolumeBoundary::Cross)).dump(),
            want.dump());
  fs::create_directory(dir / "empty");
  fs::create_directories(dir / "docs/deep");
  write_file(dir / "docs/deep/a.txt", "12345");
  write_file(dir / "docs/zero.log", "");
  write_file(dir / "top.bin", "12345");
  fs::create_symlink(dir / "top.bin", dir / "link");
  auto result = analyze_storage_blocking(fs::path(root), VolumeBoundary::Cross);
  EXPECT_EQ(result.total_bytes, 10u);
  EXPECT_EQ(result.file_count, 3u);
  // The symbolic link is counted as skipped here, whereas the duplicate finder leaves links out of
  // its skipped count. It adds nothing to the bytes and gets no bucket.
  EXPECT_EQ(result.skipped, 1u);
  ASSERT_EQ(result.buckets.size(), 3u);
  // Equal bytes in name order; the empty folder last.
  const auto buckets = nlohmann::ordered_json::array({{{"path", root + "/docs"},
                                                       {"name", "docs"},
                                                       {"bytes", 5},
                                                       {"file_count", 2},
                                                       {"is_directory", true}},
                                                      {{"path", root + "/top.bin"},
                                                       {"name", "top.bin"},
                                                       {"bytes", 5},
                                                       {"file_count", 1},
                                                       {"is_directory", false}},
                                                      {{"path", root + "/empty"},
                                                       {"name", "empty"},
                                                       {"bytes", 0},
                                                       {"file_count", 0},
                                                       {"is_directory", true}}});
  // Buckets stand for the direct children of the root. docs therefore carries the sum of its whole
  // subtree: 5 bytes from deep/a.txt plus 0 from zero.log, two files in total.
  EXPECT_EQ(to_json(result)["buckets"].dump(), buckets.dump());
  // The zero-byte file is no tile and its extension has nothing left.
  ASSERT_EQ(result.tiles.size(), 2u);
  for (const auto& tile : result.tiles) {
    EXPECT_TRUE(tile.path.has_value());
    EXPECT_NE(tile.extension, "log");
  }
}

TEST(Storage, SixHundredLargestFilesThenSixtyFourExtensionsThenTheRest) {
  TempDir dir;
  const std::string root = root_of(dir);
  // 601 .dat files of 10 bytes: the one met last has only the size of the smallest held and
  // stays out; a smaller .dat file never ends as a tile. Both remain in the .dat tile.
  fs::create_directory(dir / "d");
  for (int i = 0; i < 601; ++i)
    write_file(dir / "d" / fmt::format("f{}.dat", i), std::string(10, 'x'));
  write_file(dir / "small.dat", "xy");
  // 70 extensions of one byte each; with .dat they are 71 remainders.
  fs::create_directory(dir / "e");
  for (int i = 0; i < 70; ++i) write_file(dir / "e" / fmt::format("x.e{}", i), "1");
  auto result = analyze_storage_blocking(fs::path(root), VolumeBoundary::Cross);
  std::size_t file_tiles = 0, extension_tiles = 0, other = 0;
  for (const auto& tile : result.tiles) {
    // A tile with a path is one file. Without a path it gathers files that got no tile of their
    // own, either of one extension or, under "other", of the extensions beyond the limit.
    if (tile.path) {
      ++file_tiles;
      EXPECT_EQ(tile.bytes, 10u);
      EXPECT_EQ(tile.file_count, 1u);
    } else if (tile.extension == "other") {
      ++other;
      EXPECT_EQ(tile.name, "Other file types");
      // Of the 71 remainders 64 get a tile. The .dat one is among them for its size, so 63
      // one-byte extensions follow and 70 - 63 = 7 are merged, one file and one byte each.
      EXPECT_EQ(tile.bytes, 7u);
      EXPECT_EQ(tile.file_count, 7u);
    } else {
      ++extension_tiles;
      if (tile.extension == "dat") {
        EXPECT_EQ(tile.name, "Other .dat files");
        // The .dat file left out of the 600 brings 10 bytes and small.dat brings 2, which makes 12
        // bytes in two files.
        EXPECT_EQ(tile.bytes, 12u);
        EXPECT_EQ(tile.file_count, 2u);
      }
    }
  }
  EXPECT_EQ(file_tiles, kLargestFileTiles);
  EXPECT_EQ(extension_tiles, kExtensionTiles);
  EXPECT_EQ(other, 1u);
  // Largest first; at equal bytes the file tiles in ascending path order.
  for (std::size_t i = 1; i < result.tiles.size(); ++i)
    EXPECT_GE(result.tiles[i - 1].bytes, result.tiles[i].bytes);
  for (std::size_t i = 1; i < kLargestFileTiles; ++i)
    EXPECT_LT(fs::path(*result.tiles[i - 1].path), fs::path(*result.tiles[i].path));
  EXPECT_EQ(result.tiles[kLargestFileTiles].extension, "dat");
}

TEST(Storage, TheItemCapAndTheCommandArguments) {
  TempDir dir;
  fs::create_directory(dir / "f");
  write_file(dir / "f/a", "1");
  write_file(dir / "b", "1");
  // The same three items as in the duplicate test: the folder counts beside its two files, so 3
  // fits and 2 cuts.
  EXPECT_FALSE(analyze_storage_blocking(dir.path(), VolumeBoundary::Cross, 3).truncated);
  EXPECT_TRUE(analyze_storage_blocking(dir.path(), VolumeBoundary::Cross, 2).truncated);

  testing::FakeApp fake;
  const std::string root = dir.path().string();
  const auto expected =
      "resolved " +
      to_json(analyze_storage_blocking(fs::canonical(dir.path()), VolumeBoundary::Cross)).dump();
  // A missing, null or false sameFileSystem must act alike. True gives the same answer as well
  // because the fixture has no other volume mounted inside it, so this loop checks that the values
  // are accepted, not that a boundary is kept.
  for (const auto& args :
       {nlohmann::json{{"root", root}}, nlohmann::json{{"root", root}, {"sameFileSystem", nullptr}},
        nlohmann::json{{"root", root}, {"sameFileSystem", false}},
        nlohmann::json{{"root", root}, {"sameFileSystem", true}}})
    EXPECT_EQ(call(fake, "files", "analyze_storage", args), expected) << args.dump();
  // rfind with position 0 can match at the start alone, so this tests for a prefix and leaves the
  // wording of the type error open.
  EXPECT_EQ(call(fake, "files", "analyze_storage", {{"root", root}, {"sameFileSystem", "yes"}})
                .rfind("invalid args `sameFileSystem` for command `analyze_storage`: ", 0),
            0u);
  EXPECT_EQ(call(fake, "main", "analyze_storage", {{"root", root}}),
            "not available in window main");
  // An existing file is refused as a root in the same words as by the duplicate finder.
  EXPECT_EQ(call(fake, "files", "analyze_storage", {{"root", root + "/b"}}), kChooseFolder);
}

// The true limits: a tree of exactly the limit's items is whole, one more is cut.
void fill(const fs::path& folder, std::uint64_t items) {
  // Folders of 1,000 empty files each; every folder and file is one item.
  std::uint64_t made = 0;
  // Each full round makes 1 folder and 999 files. For 1,001 items, d0 is filled and d1 stays
  // empty.
  for (int f = 0; made < items; ++f) {
    const fs::path sub = folder / fmt::format("d{}", f);
    fs::create_directory(sub);
    ++made;
    // The second condition stops in the middle of a folder; without it the last round could
    // overshoot and the tree would no longer have exactly the requested number of items.
    for (int i = 0; i < 999 && made < items; ++i, ++made)
      write_file(sub / fmt::format("{}", i), "");
  }
}

TEST(Duplicates, TrueLimitOfItems) {
  TempDir dir;
  // No cap is passed to the finder in this test, so its default has to agree with the constant
  // used to build the tree.
  fill(dir.path(), kDuplicateItemLimit);
  EXPECT_FALSE(find_duplicates_blocking(dir.path()).truncated);
  write_file(dir / "one-more", "");
  EXPECT_TRUE(find_duplicates_blocking(dir.path()).truncated);
}

TEST(Storage, TrueLimitOfItems) {
  TempDir dir;
  fill(dir.path(), kStorageItemLimit);
  auto whole = analyze_storage_blocking(dir.path(), VolumeBoundary::Cross);
  EXPECT_FALSE(whole.truncated);
  // One item in a thousand is a folder, so 3,000 items would hold 2,997 files. The integer
  // division matches what fill makes as long as the limit is a multiple of 1,000; otherwise the
  // last, partly filled folder would be missed.
  EXPECT_EQ(whole.file_count, kStorageItemLimit - kStorageItemLimit / 1000);
  write_file(dir / "one-more", "");
  EXPECT_TRUE(analyze_storage_blocking(dir.path(), VolumeBoundary::Cross).truncated);
}

}  // namespace
}  // namespace diver::files::insights
