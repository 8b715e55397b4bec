// Archives written at test time by other tools, in the forms they really take (data
// descriptors with zero sizes in the local headers, streamed output, ZIP64 records, bytes
// after the end record), extracted by us and compared with bsdtar's extraction of the same
// archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "files/operations/zip_extract.h"
#include "fixture.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::Snapshot;
using testing::snapshot;
using testing::WorkDir;
using testing::write_file;

int run(const std::string& command) { return std::system(command.c_str()); }

bool have(const std::string& tool) { return run("command -v " + tool + " >/dev/null 2>&1") == 0; }

// Python's zipfile writing to a pipe, which cannot seek back: every entry gets a data
// descriptor. A second form rewrites the end record the way ZIP64 writers may leave it: every
// field of the classic record 0xFFFF (0xFFFFFFFF), the real values only in the ZIP64 record.
constexpr const char* kPythonStreamed = R"(python3 -c "
import os, sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in sorted(os.walk('tree')):
        z.write(folder)
        for f in sorted(files): z.write(os.path.join(folder, f))
" | cat > )";
constexpr const char* kPythonZip64End = R"(python3 -c "
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    import os
    for folder, dirs, files in sorted(os.walk('tree')):
        z.write(folder)
        for f in sorted(files): z.write(os.path.join(folder, f))
data = open(sys.argv[1], 'rb').read()
at = data.rindex(b'PK\x05\x06')
_, _, _, on_disk, count, size, offset, _ = struct.unpack('<IHHHHIIH', data[at:at + 22])
end64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, on_disk, count, size, offset)
locator = struct.pack('<IIQI', 0x07064b50, 0, at, 1)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(sys.argv[1], 'wb').write(data[:at] + end64 + locator + end)
" )";

struct ZipOtherTools : ::testing::Test {
  WorkDir dir;
  fs::path destination = dir / "into";
  void SetUp() override {
    fs::create_directories(destination);
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub/deeper");
    fs::create_directories(tree / "empty");
    write_file(tree / "a.txt", "alpha");
    write_file(tree / "zero.txt", "");
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += std::to_string(i * 7919 % 1000) + ",";
    write_file(tree / "sub/big.csv", text);
    std::string noise(150'000, '\0');
    unsigned seed = 7;
    for (auto& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    write_file(tree / "sub/deeper/ü.bin", noise);
    fs::permissions(tree, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  std::string in_dir(const std::string& command) {
    return "cd '" + dir.path().string() + "' && " + command;
  }
};

TEST_F(ZipOtherTools, ArchivesOfOtherToolsExtractAsBsdtarExtractsThem) {
  for (const std::string tool : {"bsdtar", "zip", "python3"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
  struct Case {
    std::string name;     // the archive, in the work folder
    std::string command;  // writes it from the folder "tree"
  };
  const std::vector<Case> cases = {
      {"bsdtar-deflate.zip", "bsdtar --format zip -cf bsdtar-deflate.zip tree"},
      {"bsdtar-store.zip",
       "bsdtar --format zip --options zip:compression=store -cf bsdtar-store.zip tree"},
      {"zip-streamed.zip", "zip -q -r - tree | cat > zip-streamed.zip"},
      {"zip-fz.zip", "zip -q -r -fz zip-fz.zip tree"},
      {"zip-trailing.zip",
       "zip -q -r zip-trailing.zip tree && printf 'bytes after the end' >> zip-trailing.zip"},
      {"python-streamed.zip", std::string(kPythonStreamed) + "python-streamed.zip"},
      {"python-zip64-end.zip", std::string(kPythonZip64End) + "python-zip64-end.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(in_dir(c.command)), 0);
    const fs::path reference = dir / "by-bsdtar" / c.name;
    fs::create_directories(reference);
    ASSERT_EQ(run(in_dir("bsdtar -xf '" + c.name + "' -C '" + reference.string() + "'")), 0);
    const Snapshot expected = snapshot(reference / "tree");
    ASSERT_EQ(expected, snapshot(dir / "tree"));

    auto extracted = extract_zip_archive_blocking(platform::system_file_system(),
                                                  (dir / c.name).string(), destination.string());
    if (!extracted) {
      ADD_FAILURE() << extracted.error();
      continue;
    }
    EXPECT_EQ(snapshot(fs::path(*extracted) / "tree"), expected);
  }
}

// A self-extractor whose directory offsets still count from the start of the archive part:
// refused with a text that says what is wrong, not as a file without an end record.
TEST_F(ZipOtherTools, AnUnadjustedSelfExtractorIsRefusedForWhatItIs) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed (scripts/setup installs it)";
  ASSERT_EQ(
      run(in_dir(
          "zip -q -r plain.zip tree && { head -c 5000 /dev/zero; cat plain.zip; } > sfx.zip")),
      0);
  auto extracted = extract_zip_archive_blocking(platform::system_file_system(),
                                                (dir / "sfx.zip").string(), destination.string());
  ASSERT_FALSE(extracted) << *extracted;
  EXPECT_EQ(extracted.error(),
            "invalid Zip archive: Bytes before the archive that its offsets do not count (a "
            "self-extractor "
            "whose offsets were not adjusted)");
  EXPECT_TRUE(fs::is_empty(destination));
}

}  // namespace
}  // namespace diver::files
