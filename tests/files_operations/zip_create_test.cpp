// Creation of ZIP archives: fixed entry settings that other tools read back, the same bytes
// for the same tree, the refusals with nothing left behind, and an archive written inside a
// folder it packs.
#include "files/operations/zip_create.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>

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

// Packs small trees with create_zip_archive_blocking and judges the archives from outside: unzip
// and Python's zipfile read them, the project's extractor unpacks them, and libzip writes a
// reference to compare bytes with. The fixture puts sources beside an empty folder "out", so
// leftovers of a failed run show up as items in that folder. Failures come from bad arguments, a
// faulty file system or oversized sparse files. The outside tools run through a shell helper that
// returns their standard output and appends a marker when the exit status is not zero, so a failed
// tool cannot match the expected text.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // This is the raw wait status, not the exit code: a tool that ends with code 1 yields "<exit
  // 256>".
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
  // The order of these members matters: the two paths below are built from dir, so it must be
  // initialised first.
  WorkDir dir;
  fs::path out = dir / "out";
  fs::path trip = dir / "Trip";
  void SetUp() override {
    fs::create_directories(out);
    fs::create_directories(trip / "raw");
    std::string photo;
    // Repeating digits make a file that deflates well: 50,000 numbers from 0 to 976 give 144,280
    // bytes.
    for (int i = 0; i < 50'000; ++i) photo += std::to_string(i % 977);
    write_file(trip / "one.jpg", photo);
    write_file(dir / "notes.txt", "notes");
    write_file(dir / "größe.txt", "g");
  }
  // Packs into "out" every time, so a test names only the sources and the archive. A test that
  // needs faults passes its own file system; inside this method fs means that parameter, not the
  // namespace alias.
  std::expected<std::string, std::string> create(
      std::vector<std::string> sources, const std::string& name,
      platform::FileSystem& fs = platform::system_file_system()) {
    return create_zip_archive_blocking(fs, sources, out.string(), name);
  }
};

TEST_F(ZipCreate, EntriesCarryFixedSettingsThatOtherToolsRead) {
  auto made = create({trip.string(), (dir / "notes.txt").string(), (dir / "größe.txt").string()},
                     "Backup.ZIP");
  ASSERT_TRUE(made) << made.error();
  // The required ending is accepted in capitals, and the name is kept as given.
  EXPECT_EQ(*made, (out / "Backup.ZIP").string());
  EXPECT_EQ(output_of("unzip -tq '" + *made + "'"),
            "No errors detected in compressed data of " + *made + ".\n");
  const std::string listing = output_of(std::string(kListing) + "'" + *made + "'");
  // A folder is stored (0), with MS-DOS as creating system (0) and 1 January 1980, the earliest
  // date the format can hold. The Unix mode 040755 sits in the upper 16 bits of the attributes and
  // the DOS folder bit 0x10 in the lower ones.
  const std::string dir_line = " 0 0 (1980, 1, 1, 0, 0, 0) 0o40755 0x10 0\n";
  // The order of one.jpg and raw/ follows the folder listing.
  EXPECT_NE(listing.find("Trip/" + dir_line), std::string::npos) << listing;
  EXPECT_NE(listing.find("Trip/raw/" + dir_line), std::string::npos) << listing;
  EXPECT_NE(listing.find("Trip/one.jpg 8 0 (1980, 1, 1, 0, 0, 0) 0o100644 0x0 0\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("notes.txt 8 0 (1980, 1, 1, 0, 0, 0) 0o100644 0x0 0\n"), std::string::npos)
      << listing;
  // The last column is flag 0x800, decimal 2048, which marks a name as UTF-8. Here the name with
  // letters beyond ASCII carries it, while the plain names above show 0.
  EXPECT_NE(listing.find("größe.txt 8 0 (1980, 1, 1, 0, 0, 0) 0o100644 0x0 2048\n"),
            std::string::npos)
      << listing;
  // Five lines are Trip/, Trip/raw/, Trip/one.jpg and the two loose files. The searches above
  // accept extra lines, so the count is what rules out a sixth entry.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 5) << listing;

  // Ours, extracted again by us, is the tree it came from.
  auto extracted =
      extract_zip_archive_blocking(platform::system_file_system(), *made, out.string());
  ASSERT_TRUE(extracted) << extracted.error();
  // The extractor names its folder after the archive without the ending, so Backup.ZIP unpacks to
  // "out/Backup", next to the archive itself.
  EXPECT_EQ(snapshot(out / "Backup/Trip"), snapshot(trip));
  EXPECT_EQ(read_file(out / "Backup/größe.txt"), "g");
}

// A folder chosen as "…/Trip/" is still the folder Trip, not an entry "./".
TEST_F(ZipCreate, AFolderGivenWithATrailingSlashKeepsItsName) {
  for (const std::string suffix : {"/", "//"}) {
    SCOPED_TRACE(suffix);
    // Both passes write into the same folder, and a name already taken is refused, so each suffix
    // needs its own archive name.
    const std::string name = suffix.size() == 1 ? "one.zip" : "two.zip";
    auto made = create({trip.string() + suffix}, name);
    ASSERT_TRUE(made) << made.error();
    const std::string listing = output_of(std::string(kListing) + "'" + *made + "'");
    EXPECT_NE(listing.find("Trip/ 0 0"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Trip/one.jpg 8 0"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Trip/raw/ 0 0"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("./"), std::string::npos) << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
  }
}

TEST_F(ZipCreate, TheSameTreeGivesTheSameBytes) {
  auto first = create({trip.string()}, "a.zip");
  // The contents stay as they are and only the modification time moves back by 100 hours. Equal
  // bytes below therefore mean that file times do not enter the archive.
  fs::last_write_time(trip / "one.jpg", fs::file_time_type::clock::now() - std::chrono::hours(100));
  auto second = create({trip.string()}, "b.zip");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(read_file(*first), read_file(*second));
}

TEST_F(ZipCreate, RefusalsLeaveNothingInTheDestination) {
  // The link points at nothing, so a check that follows links would find the name free. The
  // expected refusal shows that the name itself counts as taken.
  fs::create_symlink(dir / "nowhere", out / "taken.zip");
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "notes.txt", dir / "linked/inner");
  fs::create_directories(dir / "b");
  // This differs from notes.txt in case alone. Both would lie at the top of the archive, where
  // they are refused as duplicates because entry names are compared without regard to case; the
  // error quotes the later one.
  write_file(dir / "b/NOTES.txt", "other");
  fs::create_directories(dir / "Pack");
  write_file(dir / "Pack/a\\b.txt", "b");
  write_file(dir / "x\\y.txt", "y");
  struct Case {
    std::vector<std::string> sources;
    std::string name, error;
  };
  const std::string notes = (dir / "notes.txt").string();
  // A link is refused both as a source itself and when found while walking a folder, and the error
  // gives the path of the link rather than of the chosen folder. The backslash rule is likewise
  // tried on a source and on a file below one.
  const std::vector<Case> cases = {
      {{}, "a.zip", "Choose files and a destination folder"},
      {{notes}, "backup", "Archive name must end in .zip"},
      {{notes}, "a/b.zip", "Invalid file name"},
      {{notes}, "", "Invalid file name"},
      {{notes}, "taken.zip", "Archive already exists: " + (out / "taken.zip").string()},
      {{notes, (dir / "b/NOTES.txt").string()}, "a.zip", "Duplicate archive entry: NOTES.txt"},
      {{notes, notes}, "a.zip", "Duplicate archive entry: notes.txt"},
      {{(dir / "linked").string()},
       "a.zip",
       "Archive cannot safely include a symbolic link: " + (dir / "linked/inner").string()},
      {{(dir / "linked/inner").string()},
       "a.zip",
       "Archive cannot safely include a symbolic link: " + (dir / "linked/inner").string()},
      {{(dir / "gone").string()}, "a.zip", "Source no longer exists: " + (dir / "gone").string()},
      {{"/"}, "a.zip", "Invalid source path"},
      {{(dir / "Pack").string()},
       "a.zip",
       "Archive cannot include a name with a backslash, which unpacks as a folder separator: " +
           (dir / "Pack/a\\b.txt").string()},
      {{(dir / "x\\y.txt").string()},
       "a.zip",
       "Archive cannot include a name with a backslash, which unpacks as a folder separator: " +
           (dir / "x\\y.txt").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.error);
    auto made = create(c.sources, c.name);
    ASSERT_FALSE(made) << *made;
    EXPECT_EQ(made.error(), c.error);
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(out))
      left.push_back(item.path().filename().string());
    // The link planted above must survive each refusal and stay the sole item, so this catches a
    // leftover staging file as well as a damaged existing name.
    EXPECT_EQ(left, std::vector<std::string>{"taken.zip"});
  }
}

// Only the names inside the archive matter: a source in a folder whose own name holds '\\'
// is packed under its own name.
TEST_F(ZipCreate, ABackslashAboveTheSourceIsNoPartOfItsEntry) {
  // On this platform a backslash is an ordinary character, so this makes one folder named "c\d",
  // not two nested ones.
  fs::create_directories(dir / "c\\d");
  write_file(dir / "c\\d/kept.txt", "kept");
  auto made = create({(dir / "c\\d/kept.txt").string()}, "kept.zip");
  ASSERT_TRUE(made) << made.error();
  const std::string listing = output_of(std::string(kListing) + "'" + *made + "'");
  EXPECT_EQ(listing, "kept.txt 8 0 (1980, 1, 1, 0, 0, 0) 0o100644 0x0 0\n");
}

TEST_F(ZipCreate, AnArchiveInsideAPackedFolderDoesNotPackItself) {
  // The destination is the packed folder itself, so the archive being written lies in the tree
  // that is walked.
  auto made = create_zip_archive_blocking(platform::system_file_system(), {trip.string()},
                                          trip.string(), "self.zip");
  ASSERT_TRUE(made) << made.error();
  const std::string listing = output_of(std::string(kListing) + "'" + *made + "'");
  EXPECT_EQ(listing.find(".filesSystem-part-"), std::string::npos) << listing;
  // Three entries are Trip/, Trip/raw/ and Trip/one.jpg. A fourth would be the archive, under its
  // final name or its staging name.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
}

// Past 65,535 entries only the ZIP64 end records can count them.
TEST_F(ZipCreate, ManyEntriesGetZip64EndRecords) {
  const fs::path many = dir / "many";
  fs::create_directories(many);
  // Empty folders are enough to pass the 16-bit entry count. With the entry for "many/" itself the
  // archive holds 70,001 entries.
  for (int i = 0; i < 70'000; ++i) fs::create_directory(many / std::to_string(i));
  auto made = create({many.string()}, "many.zip");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(output_of("python3 -c \"import sys, zipfile; "
                      "print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\" '" +
                      *made + "'"),
            "70001\n");
  const std::string bytes = read_file(*made);
  // These four bytes are the signature of the ZIP64 end of central directory record.
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
}

TEST_F(ZipCreate, AFailedWriteRemovesTheStagingFile) {
  // The operations cover reading a source, writing and flushing the archive, and the rename that
  // gives it its final name. Even a failure at that last step must leave the folder empty, which
  // also frees the name a.zip for the next pass.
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

// Without ZIP64 entry sizes a file of 2^32 - 1 bytes or more cannot be packed; sparse files
// make the sizes without the disk.
TEST_F(ZipCreate, FilesOf4GiBOrMoreAreRefused) {
  // The first size is 2^32 - 1, the value a 32-bit size field reserves to point at a ZIP64 size,
  // and so the smallest one refused. The second, 5 GiB, does not fit in 32 bits at all.
  for (const std::uintmax_t size : {std::uintmax_t{0xFFFFFFFF}, std::uintmax_t{5} << 30}) {
    SCOPED_TRACE(size);
    const fs::path big = dir / "big";
    fs::create_directories(big);
    write_file(big / "a.txt", "small first");
    write_file(big / "huge.bin", "");
    fs::resize_file(big / "huge.bin", size);
    auto made = create({big.string()}, "big.zip");
    ASSERT_FALSE(made) << *made;
    EXPECT_EQ(made.error(), "Large file option has not been set");
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(big);
  }
}

// Files are opened as they are packed, not all at once: a folder with more files than the
// process may hold open is packed.
TEST_F(ZipCreate, MoreFilesThanOpenDescriptorsArePacked) {
  const fs::path many = dir / "many";
  fs::create_directories(many);
  // The file lengths run from 0 to 399 bytes, so an empty file is packed too.
  for (int i = 0; i < 400; ++i)
    write_file(many / (std::to_string(i) + ".txt"), std::string(i, 'x'));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The limit holds for the whole process, so the old one is put back before the result is
  // examined. An assertion placed between the two would return early and leave later tests with
  // 128 descriptors.
  auto made = create({many.string()}, "many.zip");
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(made) << made.error();
  auto extracted =
      extract_zip_archive_blocking(platform::system_file_system(), *made, out.string());
  ASSERT_TRUE(extracted) << extracted.error();
  // The first "many" is the folder named after the archive, the second is the packed folder inside
  // it.
  EXPECT_EQ(snapshot(out / "many/many"), snapshot(many));
}

// The files are deflated ahead of libzip on several threads; the archive is still the one
// libzip writes when it compresses the same entries itself.
TEST_F(ZipCreate, TheBytesAreThoseOfTheLibrarysOwnCompression) {
  write_file(trip / "empty.txt", "");
  write_file(trip / "raw/x.bin", std::string(300'000, '\x07') + "tail");
  // Noise hardly shrinks, while the long run of one byte above shrinks to almost nothing, so the
  // comparison covers both extremes besides the empty file. The fixed seed gives the same bytes on
  // each run, and the unsigned arithmetic wraps by definition.
  std::string noise(2'000'000, '\0');
  unsigned seed = 1;
  for (auto& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  write_file(trip / "noise.bin", noise);
  auto made = create({trip.string(), (dir / "größe.txt").string()}, "ours.zip");
  ASSERT_TRUE(made) << made.error();

  int error = 0;
  // Opened for its entry names and their order alone. The reference gets its entries in the same
  // order, since a different order would change the bytes.
  zip_t* ours = zip_open(made->c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(ours, nullptr);
  const std::string reference_path = (dir / "reference.zip").string();
  zip_t* reference = zip_open(reference_path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  ASSERT_NE(reference, nullptr);
  // libzip does not copy a buffer source and reads it only in zip_close, so the contents must stay
  // alive and in place until then. A deque keeps references to its elements valid as it grows; a
  // vector would move the strings.
  std::deque<std::string> contents;
  for (zip_int64_t i = 0; i < zip_get_num_entries(ours, 0); ++i) {
    // The raw flag returns the stored bytes without any conversion by libzip.
    const std::string name = zip_get_name(ours, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    zip_int64_t index = -1;
    bool folder = name.ends_with('/');
    if (folder) {
      index = zip_dir_add(reference, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // From memory, so that no source offers attributes of its own.
      const std::string& bytes = contents.emplace_back(read_file(dir / name));
      zip_source_t* source = zip_source_buffer(reference, bytes.data(), bytes.size(), 0);
      ASSERT_NE(source, nullptr);
      index = zip_file_add(reference, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(index, 0) << name;
    const auto at = static_cast<zip_uint64_t>(index);
    EXPECT_EQ(zip_set_file_compression(reference, at, folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                       folder ? 0 : 6),
              0);
    // A DOS date packs years since 1980, month and day: 0 << 9 | 1 << 5 | 1 is 0x21, 1 January
    // 1980. The time 0 is midnight.
    EXPECT_EQ(zip_file_set_dostime(reference, at, 0x0000, 0x0021, 0), 0);
    EXPECT_EQ(zip_file_set_external_attributes(reference, at, 0, ZIP_OPSYS_DOS,
                                               folder ? (040755u << 16) | 0x10u : 0100644u << 16),
              0);
  }
  zip_discard(ours);
  // Here libzip reads the sources, compresses them and writes the file; the calls before only
  // recorded what to do.
  ASSERT_EQ(zip_close(reference), 0);
  // Compared as a plain truth value, so a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(read_file(*made) == read_file(reference_path));
}

}  // namespace
}  // namespace diver::files
