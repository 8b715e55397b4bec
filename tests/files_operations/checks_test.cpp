/*
 * Exercises the checks that run before a file operation and the two small operations that need no
 * copying, against real folders. The pure checks on names, paths and source lists are fed literal
 * strings. The drop probe, batch rename and generated-file tests each build a WorkDir and call the
 * blocking function with the system file system. Most results go through one helper that turns
 * success into "ok" and failure into its message, so a table can hold both outcomes. Within a test
 * the steps share one folder, so later expectations depend on files left by earlier calls.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/common/file_name_rules.h"
#include "files/operations/batch_rename.h"
#include "files/operations/drop_probe.h"
#include "files/operations/save_generated.h"
#include "files/operations/selection_checks.h"
#include "files/path_safety.h"
#include "fixture.h"
#include "platform/fake/fake_fs.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::snapshot;
using testing::test_home;
using testing::WorkDir;
using testing::write_file;

// Flattens a result to text: "ok" on success, otherwise the error itself. The success value is
// dropped, so tests that care about it must read it with value() instead.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("ok") : result.error();
}

platform::FileSystem& real() { return platform::system_file_system(); }

TEST(SelectionChecks, DuplicatesNamesAndPlannedDestinations) {
  // Paths compare case-sensitively here: Foto.JPG and foto.jpg are two files and both stay.
  const std::vector<std::string> listed = {"/Data/a.txt", "/data/A.TXT", "/Data/b.txt",
                                           "/Data/Ä.txt", "/Data/ä.txt", "/Data//a.txt",
                                           "/Data/a.txt", "/P/Foto.JPG", "/P/foto.jpg"};
  // Only an exact repeat of the text is dropped, and the first occurrence keeps its position: nine
  // entries become eight. "/Data//a.txt" survives because doubled separators are not collapsed
  // before comparing.
  EXPECT_EQ(
      normalize_source_list(listed),
      (std::vector<std::string>{"/Data/a.txt", "/data/A.TXT", "/Data/b.txt", "/Data/Ä.txt",
                                "/Data/ä.txt", "/Data//a.txt", "/P/Foto.JPG", "/P/foto.jpg"}));
  const std::vector<std::string> windows = {"C:\\Data\\a.txt", "c:\\data\\A.TXT", "C:\\Data\\b.txt",
                                            "C:\\Data\\Ä.txt", "C:\\Data\\ä.txt", "C:/Data/a.txt"};
  // With Windows rules letter case is ignored, also for letters outside ASCII, so Ä and ä are one
  // file. Slash and backslash still count as different text, which is why "C:/Data/a.txt" stays
  // and six entries become four.
  EXPECT_EQ(normalize_source_list(windows, PathStyle::Windows),
            (std::vector<std::string>{"C:\\Data\\a.txt", "C:\\Data\\b.txt", "C:\\Data\\Ä.txt",
                                      "C:/Data/a.txt"}));

  // The last entry is built with an explicit length of 3; from a plain literal the string would
  // end at the zero byte and become the valid name "a".
  for (std::string bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)})
    EXPECT_EQ(error_of(validate_file_name_component(bad)), kInvalidFileName) << bad;
  // This check only guarantees a single path component. Names such as "CON" or "trail." pass here,
  // and callers that need stricter names, like batch rename, add their own rules.
  for (std::string good : {"a:b", "CON", " lead", "trail.", "x y"})
    EXPECT_EQ(error_of(validate_file_name_component(good)), "ok") << good;

  // An empty list is valid at this stage; refusing an empty selection is left to the operation
  // that needs one.
  EXPECT_EQ(error_of(validate_source_paths(std::vector<std::string>{})), "ok");
  EXPECT_EQ(error_of(validate_source_paths(std::vector<std::string>{"/ok", "relative", ""})),
            path_messages::kNotAbsolute);
  const std::string home = test_home().string();
  // The folder itself is protected as a source: moving it away would take the user's Documents
  // folder with it.
  EXPECT_EQ(error_of(check_sources_movable(std::vector<std::string>{home + "/Documents"})),
            path_messages::kProtectedRoot);
  // Write mode never gives the protected-root text; a root among the sources is passed over.
  EXPECT_EQ(
      error_of(check_planned_destinations(home, std::vector<std::string>{"/x/Documents", "/"})),
      "ok");
  // The destination folder alone decides here: the source "/x/key" is harmless, but anything
  // placed in .ssh is refused.
  EXPECT_EQ(
      error_of(check_planned_destinations(home + "/.ssh", std::vector<std::string>{"/x/key"})),
      path_messages::kStartupOrCredentials);

  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  // A trailing slash or "." is ignored, but ".." is not resolved: "/a/.." yields no name rather
  // than the parent's. Callers must handle the missing name, as the root has none either.
  for (const Case& c : std::vector<Case>{{"/a/b", "b"},
                                         {"/a/b/", "b"},
                                         {"/a/b/.", "b"},
                                         {"/", std::nullopt},
                                         {"/a/..", std::nullopt}})
    EXPECT_EQ(last_normal_component(c.path), c.name) << c.path;
  // A separator is added only when the folder text does not already end in one, so both forms give
  // "/a/b".
  EXPECT_EQ(join_path_text("/a", "b"), "/a/b");
  EXPECT_EQ(join_path_text("/a/", "b"), "/a/b");
}

TEST(DropProbe, OperationByVolumeAndConflictsByName) {
  WorkDir here;
  write_file(here / "a.txt", "a");
  fs::create_directories(here / "to");
  write_file(here / "to/a.txt", "taken");
  // The link's target does not exist, so a check that follows links would call this name free. It
  // must still count as taken, as the conflict list below expects for b.txt.
  fs::create_symlink("missing", here / "to/b.txt");
  write_file(here / "b.txt", "b");
  write_file(here / "c.txt", "c");
  const std::string to = (here / "to").string();
  const std::string a = (here / "a.txt").string();
  const std::string b = (here / "b.txt").string();
  const std::string missing = (here / "missing").string();

  // All items share the destination's volume, so a plain drop means a move.
  EXPECT_EQ(preferred_drop_operation_blocking(real(), std::vector{a, b}, to).value(), "move");
  EXPECT_EQ(error_of(preferred_drop_operation_blocking(real(), {}, to)), kNoFilesSelected);
  // The list is empty here too, yet the destination is what gets reported: it is tested before the
  // selection.
  EXPECT_EQ(error_of(preferred_drop_operation_blocking(real(), {}, a)),
            "Destination is not a directory: " + a);
  // A source that cannot be examined fails the probe with the system's own error text instead of
  // falling back to a default operation.
  EXPECT_EQ(error_of(preferred_drop_operation_blocking(real(), std::vector{missing}, to)),
            "No such file or directory (os error 2)");
  // Runs only where the machine offers a second volume; elsewhere this part is passed over without
  // failing.
  if (auto other = testing::other_volume()) {
    WorkDir there(*other);
    write_file(there / "x.txt", "x");
    const std::string x = (there / "x.txt").string();
    // The first item on another volume decides; a missing one after it is never looked at.
    EXPECT_EQ(preferred_drop_operation_blocking(real(), std::vector{a, x, missing}, to).value(),
              "copy");
    EXPECT_EQ(
        preferred_drop_operation_blocking(real(), std::vector{a}, there.path().string()).value(),
        "copy");
  }

  // Five sources give two conflicts. A.TXT matches no name in the folder because case counts,
  // c.txt has no counterpart there, and "/" has no file name to compare.
  auto conflicts = find_file_conflicts_blocking(
      real(),
      std::vector<std::string>{a, (here / "A.TXT").string(), b, (here / "c.txt").string(), "/"},
      to);
  ASSERT_TRUE(conflicts);
  // Comparing the dumped text of ordered JSON also fixes the key order, source before destination,
  // which a comparison of unordered objects would not notice.
  EXPECT_EQ(to_json(*conflicts).dump(),
            nlohmann::ordered_json::array({{{"source", a}, {"destination", to + "/a.txt"}},
                                           {{"source", b}, {"destination", to + "/b.txt"}}})
                .dump());
  EXPECT_EQ(error_of(find_file_conflicts_blocking(real(), {}, to + "/missing")),
            "Destination is not a directory: " + to + "/missing");
  // Unlike the drop probe, an empty selection is no error here and simply has no conflicts, but
  // the destination must still be a folder.
  EXPECT_TRUE(find_file_conflicts_blocking(real(), {}, to)->empty());
  // An item in the destination folder conflicts with itself.
  auto itself = find_file_conflicts_blocking(real(), std::vector{to + "/a.txt"}, to);
  ASSERT_EQ(itself->size(), 1u);
  EXPECT_EQ((*itself)[0].destination, to + "/a.txt");
}

TEST(BatchRename, NamesAndRefusalsBeforeAnythingIsRenamed) {
  WorkDir dir;
  // Each file contains its own name, so a snapshot shows not only which names exist but also which
  // file ended up under which name.
  for (auto name : {"a.txt", "b.tar.gz", ".env", "dot.", "B.txt", "x.txt", "x-s.txt"})
    write_file(dir / name, name);
  fs::create_directories(dir / "photos.2024/inside");
  write_file(dir / "photos.2024/inside/p.jpg", "p");
  fs::create_symlink("photos.2024", dir / "link");
  const auto at = [&](std::string name) { return (dir / name).string(); };
  // The suffix goes before the last extension only: "b.tar.gz" becomes "p-b.tar-s.gz". A leading
  // dot does not start an extension, so ".env" gets the suffix at its end.
  auto renamed = batch_rename_blocking(
      real(), std::vector{at("a.txt"), at("b.tar.gz"), at(".env"), at("link")}, "p-", "-s");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed,
            (std::vector{at("p-a-s.txt"), at("p-b.tar-s.gz"), at("p-.env-s"), at("p-link-s")}));
  // The link itself was renamed, its target stays.
  EXPECT_EQ(fs::read_symlink(dir / "p-link-s"), "photos.2024");
  // symlink_status does not follow links, so this passes only if a real directory is still there.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "photos.2024")));

  // Taken after the successful rename; all refusals below are measured against this state.
  const auto before = snapshot(dir.path());
  struct Case {
    std::vector<std::string> paths;
    std::string prefix, suffix;
    std::string expected;
  };
  // Each row must be refused in the planning stage. The "x.txt" row shows that targets are checked
  // against the names on disk now, even if the item holding that name would itself be renamed
  // away.
  const std::vector<Case> cases = {
      {{}, "x", "", std::string(rename_messages::kNothingToDo)},
      {{at("B.txt")}, "", "", std::string(rename_messages::kNothingToDo)},
      {{at("gone.txt")}, "x", "", "Source no longer exists: " + at("gone.txt")},
      {{at("B.txt")}, "a/", "", std::string(kInvalidFileName)},
      {{at("B.txt")}, "a:", "", std::string(name_messages::kNotValid)},
      // New names keep the Windows rules: no trailing dot, no reserved device name.
      {{at("dot.")}, "p-", "-s", std::string(name_messages::kNotValid)},
      {{at("B.txt"), at("B.txt")}, "x", "", std::string(rename_messages::kDuplicateTargets)},
      // The new name of one is the current name of another.
      {{at("x.txt"), at("x-s.txt")}, "", "-s", "Name already exists: " + at("x-s.txt")},
      // An item and the folder that holds it, in either order.
      {{at("photos.2024"), at("photos.2024/inside")},
       "x",
       "",
       std::string(rename_messages::kItemAndItsFolder)},
      {{at("photos.2024/inside/p.jpg"), at("photos.2024")},
       "x",
       "",
       std::string(rename_messages::kItemAndItsFolder)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(batch_rename_blocking(real(), c.paths, c.prefix, c.suffix)), c.expected)
        << c.prefix << c.suffix;
  }
  write_file(dir / "x-B.txt", "taken");
  EXPECT_EQ(error_of(batch_rename_blocking(real(), std::vector{at("B.txt")}, "x-", "")),
            "Name already exists: " + at("x-B.txt"));
  // The blocking file is removed first so that the snapshot can equal the one taken before the
  // table.
  fs::remove(dir / "x-B.txt");
  EXPECT_EQ(snapshot(dir.path()), before);
  // The list repeats one path, which would also be a duplicate target; the answer shows the count
  // is checked earlier.
  EXPECT_EQ(error_of(batch_rename_blocking(real(), std::vector<std::string>(10001, at("B.txt")),
                                           "x", "")),
            rename_messages::kTooMany);
}

TEST(BatchRename, NamesThatDifferInLetterCaseAreTwoTargets) {
  WorkDir dir;
  write_file(dir / "Photo.JPG", "upper");
  write_file(dir / "photo.jpg", "lower");
  const auto at = [&](std::string name) { return (dir / name).string(); };
  auto renamed =
      batch_rename_blocking(real(), std::vector{at("Photo.JPG"), at("photo.jpg")}, "2024-", "");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, (std::vector{at("2024-Photo.JPG"), at("2024-photo.jpg")}));
  // The contents prove that neither file replaced the other and that the names were not swapped.
  EXPECT_EQ(read_file(dir / "2024-Photo.JPG"), "upper");
  EXPECT_EQ(read_file(dir / "2024-photo.jpg"), "lower");
}

TEST(SaveGenerated, FreeNamesAndRefusals) {
  WorkDir dir;
  const std::string folder = dir.path().string();
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // The first save takes the name as given. The next two find it taken and count upwards, (1) then
  // (2), leaving earlier files alone.
  EXPECT_EQ(save_generated_file_blocking(real(), folder, "doc.pdf", bytes).value(),
            folder + "/doc.pdf");
  // Zero bytes are valid content and create an empty file.
  EXPECT_EQ(save_generated_file_blocking(real(), folder, "doc.pdf", {}).value(),
            folder + "/doc (1).pdf");
  EXPECT_EQ(read_file(dir / "doc (1).pdf"), "");
  EXPECT_EQ(save_generated_file_blocking(real(), folder, "doc.pdf", bytes).value(),
            folder + "/doc (2).pdf");
  write_file(dir / "a.b.c", "x");
  write_file(dir / ".hidden", "x");
  // The number goes before the last extension only, and a name that merely starts with a dot has
  // none, so ".hidden" is numbered at its end.
  EXPECT_EQ(save_generated_file_blocking(real(), folder, "a.b.c", bytes).value(),
            folder + "/a.b (1).c");
  EXPECT_EQ(save_generated_file_blocking(real(), folder, ".hidden", bytes).value(),
            folder + "/.hidden (1)");
  EXPECT_EQ(read_file(dir / "doc.pdf"), "\x01\x02\x03");
  for (std::string bad : {"", ".", "..", "a/b", "a\\b", "end.", "end ", "tab\there", "q?",
                          "\xc2\x85x", "a|b", "a\"b"})
    EXPECT_EQ(error_of(save_generated_file_blocking(real(), folder, bad, bytes)),
              save_messages::kInvalidName)
        << bad;
  // The folder is tested first; a link to a folder is a folder.
  EXPECT_EQ(error_of(save_generated_file_blocking(real(), folder + "/missing", "", bytes)),
            save_messages::kNoFolder);
  EXPECT_EQ(error_of(save_generated_file_blocking(real(), folder + "/doc.pdf", "x", bytes)),
            save_messages::kNoFolder);
  fs::create_directories(dir / "real");
  fs::create_symlink("real", dir / "via");
  // The reply keeps the path as the caller wrote it, through the link, although the file lands in
  // the linked folder.
  EXPECT_EQ(save_generated_file_blocking(real(), folder + "/via", "x.txt", bytes).value(),
            folder + "/via/x.txt");
  EXPECT_TRUE(fs::exists(dir / "real/x.txt"));
  // A write failure removes the partial file.
  platform::FaultyFileSystem faulty;
  // Only writes fail, so the file has already been created when the error arrives and must be
  // removed again.
  faulty.fail_operation("write", std::errc::no_space_on_device);
  EXPECT_EQ(error_of(save_generated_file_blocking(faulty, folder, "full.bin", bytes)),
            "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(dir / "full.bin"));
}

}  // namespace
}  // namespace diver::files
