// Creation of ZIP archives: fixed entry settings that other tools read back, the same bytes
// for the same tree, the refusals with nothing left behind, and an archive written inside a
// folder it packs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "files/operations/zip_create.h"
#include "files/operations/zip_extract.h"
#include "fixture.h"
#include "platform/fake/fake_fs.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::snapshot;
using testing::WorkDir;
using testing::write_file;

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return status == 0 ? out : out + "<exit " + std::to_string(status) + ">";
}

// One line per entry as Python's zipfile reads it, after its own CRC test of every member.
constexpr const char* kListing = R"(python3 -c "
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.compress_type, i.create_system, i.date_time, oct(i.external_attr >> 16), hex(i.external_attr & 0xffff), i.flag_bits & 0x800)
" )";

struct ZipCreate : ::testing::Test {
  WorkDir dir;
  fs::path out = dir / "out";
  fs::path trip = dir / "Trip";
  void SetUp() override {
    fs::create_directories(out);
    fs::create_directories(trip / "raw");
    std::string photo;
    for (int i = 0; i < 50'000; ++i) photo += std::to_string(i % 977);
    write_file(trip / "one.jpg", photo);
    write_file(dir / "notes.txt", "notes");
    write_file(dir / "größe.txt", "g");
  }
  std::expected<std::string, std::string> create(std::vector<std::string> sources, const std::string& name,
                                                 platform::FileSystem& fs = platform::system_file_system()) {
    return create_zip_archive_blocking(fs, sources, out.string(), name);
  }
};

TEST_F(ZipCreate, EntriesCarryFixedSettingsThatOtherToolsRead) {
  auto made = create({trip.string(), (dir / "notes.txt").string(), (dir / "größe.txt").string()}, "Backup.ZIP");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (out / "Backup.ZIP").string());
  EXPECT_EQ(output_of("unzip -tq '" + *made + "'"), "No errors detected in compressed data of " + *made + ".\n");
  const std::string listing = output_of(std::string(kListing) + "'" + *made + "'");
  const std::string dir_line = " 0 0 (1980, 1, 1, 0, 0, 0) 0o40755 0x10 0\n";
  // The order of one.jpg and raw/ follows the folder listing.
  EXPECT_NE(listing.find("Trip/" + dir_line), std::string::npos) << listing;
  EXPECT_NE(listing.find("Trip/raw/" + dir_line), std::string::npos) << listing;
  EXPECT_NE(listing.find("Trip/one.jpg 8 0 (1980, 1, 1, 0, 0, 0) 0o100644 0x0 0\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("notes.txt 8 0 (1980, 1, 1, 0, 0, 0) 0o100644 0x0 0\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("größe.txt 8 0 (1980, 1, 1, 0, 0, 0) 0o100644 0x0 2048\n"), std::string::npos) << listing;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 5) << listing;

  // Ours, extracted again by us, is the tree it came from.
  auto extracted = extract_zip_archive_blocking(platform::system_file_system(), *made, out.string());
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(snapshot(out / "Backup/Trip"), snapshot(trip));
  EXPECT_EQ(read_file(out / "Backup/größe.txt"), "g");
}

TEST_F(ZipCreate, TheSameTreeGivesTheSameBytes) {
  auto first = create({trip.string()}, "a.zip");
  fs::last_write_time(trip / "one.jpg", fs::file_time_type::clock::now() - std::chrono::hours(100));
  auto second = create({trip.string()}, "b.zip");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(read_file(*first), read_file(*second));
}

TEST_F(ZipCreate, RefusalsLeaveNothingInTheDestination) {
  fs::create_symlink(dir / "nowhere", out / "taken.zip");
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "notes.txt", dir / "linked/inner");
  fs::create_directories(dir / "b");
  write_file(dir / "b/NOTES.txt", "other");
  struct Case {
    std::vector<std::string> sources;
    std::string name, error;
  };
  const std::string notes = (dir / "notes.txt").string();
  const std::vector<Case> cases = {
      {{}, "a.zip", "Choose files and a destination folder"},
      {{notes}, "backup", "Archive name must end in .zip"},
      {{notes}, "a/b.zip", "Invalid file name"},
      {{notes}, "", "Invalid file name"},
      {{notes}, "taken.zip", "Archive already exists: " + (out / "taken.zip").string()},
      {{notes, (dir / "b/NOTES.txt").string()}, "a.zip", "Duplicate archive entry: NOTES.txt"},
      {{notes, notes}, "a.zip", "Duplicate archive entry: notes.txt"},
      {{(dir / "linked").string()}, "a.zip",
       "Archive cannot safely include a symbolic link: " + (dir / "linked/inner").string()},
      {{(dir / "linked/inner").string()}, "a.zip",
       "Archive cannot safely include a symbolic link: " + (dir / "linked/inner").string()},
      {{(dir / "gone").string()}, "a.zip", "Source no longer exists: " + (dir / "gone").string()},
      {{"/"}, "a.zip", "Invalid source path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.error);
    auto made = create(c.sources, c.name);
    ASSERT_FALSE(made) << *made;
    EXPECT_EQ(made.error(), c.error);
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(out)) left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"taken.zip"});
  }
}

TEST_F(ZipCreate, AnArchiveInsideAPackedFolderDoesNotPackItself) {
  auto made = create_zip_archive_blocking(platform::system_file_system(), {trip.string()}, trip.string(),
                                          "self.zip");
  ASSERT_TRUE(made) << made.error();
  const std::string listing = output_of(std::string(kListing) + "'" + *made + "'");
  EXPECT_EQ(listing.find(".filesSystem-part-"), std::string::npos) << listing;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
}

// Past 65,535 entries only the ZIP64 end records can count them.
TEST_F(ZipCreate, ManyEntriesGetZip64EndRecords) {
  const fs::path many = dir / "many";
  fs::create_directories(many);
  for (int i = 0; i < 70'000; ++i) fs::create_directory(many / std::to_string(i));
  auto made = create({many.string()}, "many.zip");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(output_of("python3 -c \"import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\" '" +
                      *made + "'"),
            "70001\n");
  const std::string bytes = read_file(*made);
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
}

TEST_F(ZipCreate, AFailedWriteRemovesTheStagingFile) {
  for (std::string operation : {"write", "read", "fsync", "rename"}) {
    SCOPED_TRACE(operation);
    platform::FaultyFileSystem faulty;
    faulty.fail_operation(operation, std::errc::io_error);
    auto made = create({trip.string()}, "a.zip", faulty);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Input/output error (os error 5)");
    EXPECT_TRUE(fs::is_empty(out));
  }
}

}  // namespace
}  // namespace diver::files
