// Extraction of ZIP archives: the name rules, every hostile archive refused with its text and
// nothing left behind, containment that holds while the tree changes underneath, and archives
// of other tools extracted byte for byte.
#include "files/operations/zip_extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "fixture.h"
#include "platform/fake/fake_fs.h"
#include "zip_writer.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::RawEntry;
using testing::Snapshot;
using testing::snapshot;
using testing::WorkDir;
using testing::write_file;
using testing::write_raw_zip;

// Writes archives entry by entry, with false header fields where a test wants them, extracts them
// into an empty folder and then checks both the error text and the disk. A success returns a new
// folder named after the archive; a failure must leave the destination empty and the folder beside
// it unchanged. Name rules, link detection and the emptying of a folder are also called directly.
// File systems derived from the real one add faults, change the tree between two steps or record
// the order of flushes and rename.
std::string joined(const std::optional<std::vector<std::string>>& parts) {
  if (!parts) return "<unsafe>";
  std::string out;
  for (const auto& p : *parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

TEST(ZipNames, SafeRelativePaths) {
  // A name is resolved part by part: "a/../b.txt" adds a, drops it and adds b.txt, while
  // "a/../../x" would climb above the start and is refused. A leading slash, a drive with its
  // separator or a server and share are dropped first. "C:x.txt" has no separator after the drive
  // and stays a file name. The last case is safe but empty, which differs from unsafe.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/../b.txt", "b.txt"},
      {"../x", "<unsafe>"},
      {"a/../../x", "<unsafe>"},
      {"..\\..\\evil.txt", "<unsafe>"},
      {"/etc/passwd", "etc/passwd"},
      {"C:\\Windows\\x.dll", "Windows/x.dll"},
      {"C:x.txt", "C:x.txt"},
      {"dir\\sub\\f.txt", "dir/sub/f.txt"},
      {"dir//sub/./f.txt", "dir/sub/f.txt"},
      {"\\\\server\\share\\f.txt", "f.txt"},
      {"\\\\server\\share\\..\\f.txt", "<unsafe>"},
      {"\\\\?\\C:\\a/b", "<unsafe>"},
      {"\\\\.\\dev\\f", "f"},
      {"a/C:/b", "a/C:/b"},
      {std::string("a\0b", 3), "<unsafe>"},
      {"d/", "d"},
      {"./", ""},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(joined(safe_relative_path(name)), expected) << name;
}

TEST(ZipNames, LinksStemsAndOldEncodings) {
  // The Unix mode sits in the upper 16 bits of the attributes, and the type bits 0120000 mean a
  // symbolic link. The creating system decides whether those bits count, and the DOS folder bit
  // 0x10 in the next line does not hide the link.
  EXPECT_TRUE(is_link_entry(3, 0120777u << 16));
  EXPECT_TRUE(is_link_entry(3, (0120777u << 16) | 0x10));
  EXPECT_FALSE(is_link_entry(0, 0120777u << 16));  // MS-DOS entries are never links
  EXPECT_FALSE(is_link_entry(3, 0100644u << 16));
  EXPECT_FALSE(is_link_entry(3, 0));
  EXPECT_TRUE(is_link_entry(11, 0120777u << 16));
  EXPECT_FALSE(is_link_entry(11, 0x20));

  // Only the last ending goes, so a.tar.gz keeps ".tar". A dot at the very start begins no ending,
  // so ".zip" stays whole rather than becoming an empty folder name.
  for (auto [name, stem] :
       std::vector<std::pair<std::string, std::string>>{{"photos.zip", "photos"},
                                                        {"a.tar.gz", "a.tar"},
                                                        {"archive", "archive"},
                                                        {".zip", ".zip"},
                                                        {"name.", "name"}})
    EXPECT_EQ(archive_stem(name), stem);
  EXPECT_EQ(validate_zip_archive_path("/", "/tmp").error(), "Invalid ZIP name");
  // The path ends in "..", which names no file, so there is no stem to use for the new folder.
  EXPECT_EQ(validate_zip_archive_path("/a/..", "/tmp").error(), "Invalid ZIP name");
  EXPECT_EQ(validate_zip_archive_path("/a/b\xff.zip", "/tmp").error(), "Invalid ZIP name");
  // Extraction does not ask for the .zip ending; the whole name becomes the folder.
  EXPECT_EQ(*validate_zip_archive_path("/a/backup", "/tmp"), "/tmp/backup");

  EXPECT_EQ(decode_entry_name("caf\xc3\xa9"), "café");
  // Bytes that are not valid UTF-8 are read as code page 437, where 0x82 is é, 0x80 is Ç and 0xff
  // is a no-break space. Valid UTF-8, as in the line before, is kept.
  EXPECT_EQ(decode_entry_name("caf\x82\x80\xff"), "caféÇ\u00a0");
}

// The archive is called report.zip, so a success creates "into/report". A test may point archive
// at another file, which extract picks up at its next call.
struct ZipExtract : ::testing::Test {
  WorkDir dir;
  fs::path destination = dir / "into";
  fs::path outside = dir / "outside";
  fs::path archive = dir / "report.zip";
  void SetUp() override {
    fs::create_directories(destination);
    fs::create_directories(outside);
    write_file(outside / "keep.txt", "keep");
  }
  std::expected<std::string, std::string> extract(
      platform::FileSystem& fs = platform::system_file_system()) {
    return extract_zip_archive_blocking(fs, archive.string(), destination.string());
  }
};

// A name that ends in a slash makes a folder entry; the tests change single header fields on the
// result.
RawEntry file(std::string name, std::string data) {
  return RawEntry{.name = std::move(name), .data = std::move(data)};
}

std::vector<RawEntry> folders(std::size_t count) {
  std::vector<RawEntry> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(file("d" + std::to_string(i) + "/", ""));
  return out;
}

TEST_F(ZipExtract, HostileArchivesAreRefusedAndLeaveNothing) {
  RawEntry link = file("lnk", "../outside");
  link.external_attributes = 0120777u << 16;
  RawEntry encrypted = file("secret.txt", "x");
  // Bit 0 of the flags marks an entry as encrypted. The folder below carries it too and is refused
  // although it has no data to decrypt.
  encrypted.flags = 1;
  RawEntry encrypted_folder = file("locked/", "");
  encrypted_folder.flags = 1;
  RawEntry bzip2 = file("b.txt", "BZh9");
  bzip2.method = 12;
  RawEntry lying = file("lying.txt", std::string(100'000, 'a'));
  // The header admits 10 bytes while the data gives 100,000, so the excess shows only during
  // unpacking.
  lying.declared_size = 10;
  RawEntry bad_crc = file("crc.txt", "hello world");
  bad_crc.crc = 0x12345678;
  // One entry more than the limit; exactly 100,000 are accepted in a test further down.
  std::vector<RawEntry> too_many = folders(100'001);
  std::vector<RawEntry> bomb = {file("kernel", std::string(1000, 'z'))};
  for (std::size_t i = 0; i < 30; ++i) {
    RawEntry overlap = file("kernel", "");
    // The entry gets no data of its own but points at that of entry 0. The thirty copies claim 1
    // GiB each, which would also break the 20 GiB limit, so the expected text shows that shared
    // data is reported ahead of the total size.
    overlap.data_of = 0;
    overlap.declared_size = 1ull << 30;
    bomb.push_back(overlap);
  }
  RawEntry huge = file("huge", "");
  huge.declared_size = 0xfffffff0u;
  // Six are needed to pass the limit: five times 4,294,967,280 is 21,474,836,400, still 80 bytes
  // below 20 GiB.
  std::vector<RawEntry> over_budget(6, huge);
  for (std::size_t i = 0; i < over_budget.size(); ++i)
    over_budget[i].name = "huge" + std::to_string(i);

  struct Case {
    std::string what;
    std::vector<RawEntry> entries;
    std::string error;
  };
  // Several cases put a sound ok.txt before the bad entry, so that a failure which comes only
  // after files were written must clean them up as well.
  const std::vector<Case> cases = {
      {"dot-dot name",
       {file("ok.txt", "1"), file("../evil.txt", "x")},
       "ZIP contains an unsafe path"},
      {"dot-dot under a root", {file("/../evil.txt", "x")}, "ZIP contains an unsafe path"},
      {"NUL in a name", {file(std::string("a\0b.txt", 7), "x")}, "ZIP contains an unsafe path"},
      {"backslash dot-dot", {file("a\\..\\..\\evil.txt", "x")}, "ZIP contains an unsafe path"},
      {"link entry", {link}, "ZIP contains a symbolic link"},
      {"file under a link", {link, file("lnk/evil.txt", "x")}, "ZIP contains a symbolic link"},
      {"encrypted entry",
       {file("ok.txt", "1"), encrypted},
       "unsupported Zip archive: Password required to decrypt file"},
      {"encrypted folder",
       {encrypted_folder},
       "unsupported Zip archive: Password required to decrypt file"},
      {"method 12", {bzip2}, "compression method not supported: 12"},
      {"100,001 entries", too_many, "ZIP has too many entries"},
      {"entries sharing one local header", bomb,
       "invalid Zip archive: Entries share or overlap their data"},
      {"declared sizes past the budget", over_budget, "ZIP expands beyond the 20 GiB safety limit"},
      {"lying size",
       {file("ok.txt", "1"), lying},
       "File is larger than its declared uncompressed size"},
      {"bad CRC", {file("ok.txt", "1"), bad_crc}, "Invalid checksum"},
  };
  const Snapshot outside_before = snapshot(outside);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_raw_zip(archive, c.entries);
    auto extracted = extract();
    ASSERT_FALSE(extracted) << *extracted;
    EXPECT_EQ(extracted.error(), c.error);
    // A name that climbs one step out of the new folder would land here, and one that climbs two
    // steps would land beside the destination, where evil.txt is looked for below.
    EXPECT_TRUE(fs::is_empty(destination));
    EXPECT_EQ(snapshot(outside), outside_before);
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  }
}

// What lies below an open folder, counted through handles, so that paths past the system's
// limit are counted too.
struct Usage {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
};
Usage usage_below(int folder) {
  Usage usage;
  // Opening "." gives the listing a descriptor and a read position of its own. closedir closes
  // that one, so the caller's handle stays open and can be counted again; a dup would share the
  // position.
  DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing == nullptr) return {UINT64_MAX, UINT64_MAX};
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    ::fstatat(::dirfd(listing), item->d_name, &info, AT_SYMLINK_NOFOLLOW);
    ++usage.items;
    usage.bytes += static_cast<std::uint64_t>(info.st_size);
    // The lookup above does not follow links, so a link has its own type here and the count never
    // leaves the tree.
    if (S_ISDIR(info.st_mode)) {
      const int child =
          ::openat(::dirfd(listing), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const Usage below = usage_below(child);
      ::close(child);
      usage.items += below.items;
      usage.bytes += below.bytes;
    }
  }
  ::closedir(listing);
  return usage;
}
Usage usage_below(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const Usage usage = usage_below(fd);
  ::close(fd);
  return usage;
}

// Folders made one name at a time can nest past what a path can name; the entry that would
// pass the limit is refused, and what was written before it is removed to the last byte.
TEST_F(ZipExtract, ADeepTreeThatFailsLeavesNoByteBehind) {
  std::vector<RawEntry> entries;
  std::string folder;
  // Each name has 250 characters, within the usual limit of 255 for one name, but 40 levels add up
  // to 10,040 characters with the slashes, far past the 4,096 that Linux allows for a path.
  for (int level = 0; level < 40; ++level) {
    folder += std::string(250, static_cast<char>('a' + level % 26)) + "/";
    entries.push_back(file(folder, ""));
    entries.push_back(file(folder + "data.bin", std::string(64 * 1024, 'x')));
  }
  // This unsafe name comes after the entry that is too long, and the error expected below is that
  // of the earlier one.
  entries.push_back(file("../evil.txt", "x"));
  write_raw_zip(archive, entries);
  auto extracted = extract();
  ASSERT_FALSE(extracted) << *extracted;
  EXPECT_EQ(extracted.error(), "File name too long (os error 36)");
  const Usage left = usage_below(destination);
  EXPECT_EQ(left.items, 0u);
  EXPECT_EQ(left.bytes, 0u);
}

// The staging folder is emptied through its handle at any depth; links are removed, never
// followed.
TEST(RemoveContents, EmptiesATreeDeeperThanAPathCanName) {
  WorkDir dir;
  const fs::path root = dir / "staging";
  const fs::path outside = dir / "outside";
  fs::create_directories(root);
  fs::create_directories(outside / "inner");
  write_file(outside / "inner/keep.txt", "keep");
  const Snapshot outside_before = snapshot(outside);
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  // The walk closes its current folder at each level, so it starts on a copy and leaves root_fd
  // open for the removal and the counts.
  int current = ::dup(root_fd);
  for (int level = 0; level < 40; ++level) {
    const std::string name(250, static_cast<char>('a' + level % 26));
    ASSERT_EQ(::mkdirat(current, name.c_str(), 0777), 0);
    // Siblings at every level, so listings go on after a child was emptied.
    const int data = ::openat(current, "data.bin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(data, 0);
    const std::string bytes(4096, 'x');
    ASSERT_EQ(::write(data, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(data);
    ASSERT_EQ(::mkdirat(current, "empty", 0777), 0);
    // Every level has a link to the folder outside. Following even one of them would delete
    // keep.txt, which the last snapshot would show.
    ASSERT_EQ(::symlinkat(outside.c_str(), current, "to-outside"), 0);
    const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(current);
    current = next;
  }
  ::close(current);
  // Guards the test itself: without a tree of the expected size, an empty folder after the removal
  // would prove nothing.
  ASSERT_GT(usage_below(root_fd).bytes, 40u * 4096);
  auto removed = remove_contents(platform::system_file_system(), root_fd);
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_EQ(usage_below(root_fd).items, 0u);
  ::close(root_fd);
  // Only the contents go. The folder stays, and its handle still worked for the count above.
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(snapshot(outside), outside_before);
}

// Entries that each have their own sound local header but lie inside one another's data
// (a small archive that writes far more than it holds) are refused before anything is written.
TEST_F(ZipExtract, EntriesInsideOneAnothersDataAreRefused) {
  testing::write_overlapping_zip(archive, 40, std::string(64 * 1024, 'k'));
  auto extracted = extract();
  ASSERT_FALSE(extracted) << *extracted;
  EXPECT_EQ(extracted.error(), "invalid Zip archive: Entries share or overlap their data");
  EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(ZipExtract, ContainedNamesLandInsideTheNewFolder) {
  write_raw_zip(archive,
                {file("a/../b.txt", "b"), file("/etc/passwd", "p"), file("C:\\x.txt", "x"),
                 file("dir\\sub\\f.txt", "f"), file("empty/", ""), file("caf\x82.txt", "c")});
  auto extracted = extract();
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(*extracted, (destination / "report").string());
  const Snapshot got = snapshot(destination / "report");
  std::vector<std::string> names;
  for (const auto& [name, kind] : got)
    if (name != ".") names.push_back(name);
  // No folder "a" is listed: "a/../b.txt" is reduced to "b.txt" before anything is created. The
  // old-encoded name appears in UTF-8.
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "café.txt", "dir", "dir/sub", "dir/sub/f.txt",
                                             "empty", "etc", "etc/passwd", "x.txt"}));
  EXPECT_EQ(testing::read_file(destination / "report/etc/passwd"), "p");
  EXPECT_TRUE(testing::staging_items(dir.path()).empty());
}

// Distinct names that all lead back to the extraction folder itself keep the test quick.
TEST_F(ZipExtract, ExactlyTheEntryLimitIsExtracted) {
  std::vector<RawEntry> entries = {file("kept.txt", "k")};
  // With kept.txt these make exactly 100,000 entries. Each name drops the folder it has just
  // entered and ends up empty, so no folder is made for it.
  for (std::size_t i = 1; i < 100'000; ++i)
    entries.push_back(file("d" + std::to_string(i) + "/../", ""));
  write_raw_zip(archive, entries);
  auto extracted = extract();
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(testing::read_file(destination / "report/kept.txt"), "k");
}

TEST_F(ZipExtract, TwoEntriesForOneFileFailWithTheSystemText) {
  write_raw_zip(archive, {file("a/b.txt", "1"), file("a\\b.txt", "2")});
  auto extracted = extract();
  ASSERT_FALSE(extracted);
  // Both names lead to a/b.txt once the backslash counts as a separator. The second file is not
  // allowed to replace the first, and the system's own error comes through.
  EXPECT_EQ(extracted.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(ZipExtract, RefusalsBeforeAnyWork) {
  write_raw_zip(archive, {file("x", "1")});
  // A link without a target still occupies the name, so the refusal must not depend on what the
  // link leads to.
  fs::create_symlink(dir / "nowhere", destination / "report");
  auto exists = extract();
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(),
            "Extraction folder already exists: " + (destination / "report").string());
  // Clears the name again, so that the refusals below have their own causes.
  fs::remove(destination / "report");

  write_file(dir / "plain", "");
  auto not_folder = extract_zip_archive_blocking(platform::system_file_system(), archive.string(),
                                                 (dir / "plain").string());
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), "Destination is not a folder");

  write_file(archive, "this is no archive");
  auto not_zip = extract();
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error(), "invalid Zip archive: Could not find EOCD");
  EXPECT_TRUE(fs::is_empty(destination));
}

// A folder of the extraction swapped for a link to elsewhere while the work runs: the next
// entry below it must not be written through the link.
TEST_F(ZipExtract, AFolderSwappedForALinkMidwayIsNotFollowed) {
  // The order is what makes the attempt possible: the folder exists first, the write of first.txt
  // triggers the swap, and the next entry then goes below the swapped name.
  write_raw_zip(archive, {file("d/", ""), file("first.txt", "1"), file("d/evil.txt", "x")});
  platform::FaultyFileSystem faulty;
  bool swapped = false;
  faulty.before_call([&](std::string_view operation, const fs::path*) {
    // Acts once, before the first write. At that moment "d" is still empty, so a plain remove is
    // enough.
    if (operation != "write" || swapped) return;
    swapped = true;
    for (const auto& staging : testing::staging_items(destination)) {
      fs::remove(staging / "d");
      fs::create_directory_symlink(outside, staging / "d");
    }
  });
  auto extracted = extract(faulty);
  // Makes sure the swap took place; otherwise the failure below could have another cause.
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(outside / "evil.txt"));
  // The clean-up has to remove the planted link as well, and must do so without touching what it
  // leads to.
  EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(ZipExtract, AFailedWriteRemovesTheStagingFolder) {
  write_raw_zip(archive, {file("a.txt", "1"), file("b/c.txt", "2")});
  platform::FaultyFileSystem faulty;
  faulty.fail_operation("write", std::errc::no_space_on_device);
  auto extracted = extract(faulty);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "No space left on device (os error 28)");
  EXPECT_TRUE(fs::is_empty(destination));
}

// Archives with enough data are written on several threads; the answer is still the first
// failure in entry order, whichever thread met it, and a sound archive comes out whole.
// Records which item each flush reached, and whether it came before or after the final rename;
// tells the extraction whether the file system's flush of the whole is to be trusted.
struct FlushLog final : platform::FaultyFileSystem {
  bool whole = true;
  // The extraction may call from several threads, so the names, both sets and the flag are used
  // under this lock.
  std::mutex mutex;
  std::map<int, std::string> names;  // of the open descriptors
  std::multiset<std::string> before_rename;
  std::multiset<std::string> after_rename;
  bool renamed = false;

  void note(const std::string& what) {
    std::lock_guard lock(mutex);
    (renamed ? after_rename : before_rename).insert(what);
  }
  platform::FsResult<int> named(platform::FsResult<int> fd, const fs::path& name) {
    std::lock_guard lock(mutex);
    // The system reuses descriptor numbers after a close, so a later open replaces the name
    // recorded for the number.
    if (fd) names[*fd] = name.string();
    return fd;
  }
  platform::FsResult<int> open(const fs::path& path, platform::OpenIntent intent,
                               std::uint32_t mode) override {
    return named(FaultyFileSystem::open(path, intent, mode), path);
  }
  platform::FsResult<int> open_at(int folder, const fs::path& name, platform::OpenIntent intent,
                                  std::uint32_t mode) override {
    return named(FaultyFileSystem::open_at(folder, name, intent, mode), name);
  }
  platform::FsResult<void> fsync(int fd) override {
    std::string name;
    {
      // The name is copied and the lock released before note takes the same lock; a std::mutex
      // locked twice by one thread would not be released again.
      std::lock_guard lock(mutex);
      name = names[fd];
    }
    note(name);
    return FaultyFileSystem::fsync(fd);
  }
  platform::FsResult<void> sync_file_system(int fd) override {
    note("<file system>");
    return FaultyFileSystem::sync_file_system(fd);
  }
  platform::FsResult<bool> flushes_as_a_whole(int fd) override {
    // The real answer is asked for first, so an error still comes through; a success is replaced
    // by the test's choice.
    auto real = FaultyFileSystem::flushes_as_a_whole(fd);
    if (!real) return real;
    return whole;
  }
  platform::FsResult<void> rename_once(const fs::path& from, const fs::path& to,
                                       platform::RenameMode mode) override {
    auto done = FaultyFileSystem::rename_once(from, to, mode);
    std::lock_guard lock(mutex);
    // Set once the rename has succeeded, and never taken back. A failed rename changes nothing, so
    // flushes after it still count as before.
    renamed = renamed || done.has_value();
    return done;
  }
};

// Everything written is on the disk before the rename names it, and the name after: by one
// flush of the file system where that is trusted, else file by file and folder by folder.
TEST_F(ZipExtract, AllIsFlushedBeforeTheRenameAndTheNameAfterIt) {
  write_raw_zip(archive, {file("a/b/c.txt", "c"), file("a/d.txt", "d"), file("top.txt", "t"),
                          file("empty/", "")});
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "flushed as a whole" : "flushed item by item");
    // Both passes create the same folder, and an existing one is refused.
    fs::remove_all(destination / "report");
    FlushLog log;
    log.whole = whole;
    auto extracted = extract(log);
    ASSERT_TRUE(extracted) << extracted.error();
    // The staging folder is flushed on its own in both modes. The sets keep duplicates, so an item
    // flushed twice would fail the comparison too.
    std::multiset<std::string> expected = {"<staging>"};
    if (whole) {
      expected.insert("<file system>");
    } else {
      for (auto item : {"c.txt", "d.txt", "top.txt", "a", "b", "empty"}) expected.insert(item);
    }
    std::multiset<std::string> before;
    for (const auto& name : log.before_rename)
      before.insert(fs::path(name).filename().string().starts_with(".filesSystem-part-")
                        ? "<staging>"
                        : name);
    EXPECT_EQ(before, expected);
    // The rename changes the entry list of the destination folder, so that folder is the one thing
    // left to flush.
    EXPECT_EQ(log.after_rename, std::multiset<std::string>{destination.string()});
  }
}

TEST_F(ZipExtract, LargeArchivesAnswerTheFirstFailureInEntryOrder) {
  auto big = [](std::string name, char fill) {
    return file(std::move(name), std::string(1u << 20, fill));
  };
  RawEntry bad_crc = big("bad.bin", 'c');
  bad_crc.crc = 0x12345678;
  RawEntry lying = big("lying.bin", 'l');
  lying.declared_size = 1000;
  // The sound archive has 13 entries: docs/ at index 0, then twelve files of 1 MiB spread over
  // three folders that have no entries of their own.
  std::vector<RawEntry> sound = {file("docs/", "")};
  for (int i = 0; i < 12; ++i)
    sound.push_back(big("docs/part" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                        static_cast<char>('a' + i)));

  struct Case {
    std::string what;
    std::vector<RawEntry> entries;
    std::string error;
  };
  auto with = [&](std::vector<std::pair<std::size_t, RawEntry>> insert) {
    std::vector<RawEntry> entries = sound;
    // The insertions happen one after another, so the second position counts in the list that
    // already holds the first. Position 13 in the unextended list is its end.
    for (auto& [at, entry] : insert) entries.insert(entries.begin() + static_cast<long>(at), entry);
    return entries;
  };
  // The first four cases are two pairs with the same kinds of fault in swapped order. The expected
  // text follows the order, so an answer that depended on which thread finished first would fail
  // one of each pair. In the last case docs/part1 is a file, and docs/part1/f1.bin then needs it
  // as a folder.
  const std::vector<Case> cases = {
      {"bad checksum before an unsafe name", with({{2, bad_crc}, {9, file("../evil.txt", "x")}}),
       "Invalid checksum"},
      {"unsafe name before a bad checksum", with({{2, file("../evil.txt", "x")}, {9, bad_crc}}),
       "ZIP contains an unsafe path"},
      {"lying size before a bad checksum", with({{4, lying}, {11, bad_crc}}),
       "File is larger than its declared uncompressed size"},
      {"bad checksum before a lying size", with({{4, bad_crc}, {11, lying}}), "Invalid checksum"},
      {"bad checksum last", with({{13, bad_crc}}), "Invalid checksum"},
      {"a file where a folder goes", with({{1, big("docs/part1", 'x')}}),
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_raw_zip(archive, c.entries);
    auto extracted = extract();
    ASSERT_FALSE(extracted) << *extracted;
    EXPECT_EQ(extracted.error(), c.error);
    EXPECT_TRUE(fs::is_empty(destination));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  }

  write_raw_zip(archive, sound);
  auto extracted = extract();
  ASSERT_TRUE(extracted) << extracted.error();
  // Starts at 1 because entry 0 is the folder docs/, which has no contents to compare.
  for (std::size_t i = 1; i < sound.size(); ++i)
    EXPECT_TRUE(testing::read_file(destination / "report" / sound[i].name) == sound[i].data)
        << sound[i].name;
}

// Returns the shell's raw wait status, which is zero when the command ended with code 0.
int run(const std::string& command) { return std::system(command.c_str()); }

// Archives made by zip and by Python's zipfile come out byte for byte as the tree they hold.
TEST_F(ZipExtract, OtherToolsArchivesExtractByteIdentically) {
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "sub/deeper");
  // An empty folder survives only if the archive has an entry for it and the extraction creates
  // it.
  fs::create_directories(tree / "empty");
  write_file(tree / "a.txt", "alpha");
  std::string big;
  // The largest product, 199,999 times 7,919, is 1,583,792,081 and still fits in a 32-bit int.
  for (int i = 0; i < 200'000; ++i) big += std::to_string(i * 7919 % 1000) + ",";
  write_file(tree / "sub/big.csv", big);
  // The explicit length is needed because the data begins with a zero byte, which would otherwise
  // end the string at once.
  write_file(tree / "sub/deeper/ü.bin", std::string("\0\1\2\xff", 4));
  const Snapshot expected = snapshot(tree);

  ASSERT_EQ(run("cd '" + dir.path().string() + "' && zip -q -r -6 zipped.zip tree"), 0);
  // The new archive name also changes the folder to expect: zipped.zip unpacks into "zipped", with
  // the packed tree below it.
  archive = dir / "zipped.zip";
  auto by_zip = extract();
  ASSERT_TRUE(by_zip) << by_zip.error();
  EXPECT_EQ(snapshot(destination / "zipped/tree"), expected);

  ASSERT_EQ(
      run("cd '" + dir.path().string() +
          "' && python3 -c \"import shutil; shutil.make_archive('python', 'zip', '.', 'tree')\""),
      0);
  archive = dir / "python.zip";
  auto by_python = extract();
  ASSERT_TRUE(by_python) << by_python.error();
  EXPECT_EQ(snapshot(destination / "python/tree"), expected);
}

}  // namespace
}  // namespace diver::files
