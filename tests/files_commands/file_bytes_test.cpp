/*
 * Tests reading and writing whole files as bytes against real temporary folders. Reads must refuse
 * files that are too large, not regular or protected. Writes normally stage a new file and put it
 * in the old one's place, but go in place where that would lose a second name, an owner or a
 * group, or where the folder takes no new files. Inode numbers and folder listings tell the two
 * ways apart and reveal leftover temporary files. A file system with injected faults covers races,
 * failed calls and short writes.
 */
#include "files/commands/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/commands/item_ops.h"
#include "files/common/file_name_rules.h"
#include "files/path_safety.h"
#include "platform/fake/fake_fs.h"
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

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Sorted because directory iteration has no fixed order. Names starting with a dot are included,
// so a hidden temporary file would show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file of exactly the limit is read in full and one more byte is refused.
TEST(ReadFileBytes, LimitIsInclusiveAndNamedAs64) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  {
    // The temporary streams create empty files and close at once; resize_file then extends them
    // with zeros, so no content has to be written.
    std::ofstream(dir / "exact");
    std::ofstream(dir / "over");
  }
  fs::resize_file(dir / "exact", kReadLimitBytes);
  fs::resize_file(dir / "over", kReadLimitBytes + 1);
  auto exact = read_file_blocking(real, dir / "exact");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), kReadLimitBytes);
  EXPECT_EQ(error_of(read_file_blocking(real, dir / "over")),
            "Die Datei ist zu gross zum Einlesen (höchstens 64 MB).");
}

// The type that counts is that of the link's target: a link to a regular file is read like the
// file itself.
TEST(ReadFileBytes, RegularFilesOnlyAndLinksFollowed) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  write_file(dir / "empty", "");
  write_file(dir / "pdf", "%PDF");
  fs::create_symlink(dir / "pdf", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(encode_bytes_json(*read_file_blocking(real, dir / "empty")), "[]");
  EXPECT_EQ(encode_bytes_json(*read_file_blocking(real, dir / "pdf")), "[37,80,68,70]");
  EXPECT_EQ(encode_bytes_json(*read_file_blocking(real, dir / "link")), "[37,80,68,70]");
  EXPECT_EQ(error_of(read_file_blocking(real, dir / "folder")), kNotRegularFile);
  // A FIFO would block a reader forever; it is refused without being opened.
  EXPECT_EQ(error_of(read_file_blocking(real, dir / "fifo")), kNotRegularFile);
  // A device like this has no end, so reading up to it would not finish.
  EXPECT_EQ(error_of(read_file_blocking(real, "/dev/zero")), kNotRegularFile);
  // The expected text is taken from the error code, so it follows the platform's own wording.
  EXPECT_EQ(error_of(read_file_blocking(real, dir / "missing")),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// The first look sees a regular file, so the refusal must come from a second look once the file is
// open. The open itself must not wait either: the FIFO has no writer, and an ordinary blocking
// open for reading would hang the test.
TEST(ReadFileBytes, AnItemSwappedForAFifoAfterTheFirstLookIsNotRead) {
  WorkDir dir;
  write_file(dir / "file", "x");
  platform::FaultyFileSystem faulty;
  faulty.before_call([&](std::string_view operation, const fs::path*) {
    if (operation == "open") {
      fs::remove(dir / "file");
      ::mkfifo((dir / "file").c_str(), 0600);
    }
  });
  EXPECT_EQ(error_of(read_file_blocking(faulty, dir / "file")), kNotRegularFile);
}

// The key file really exists, so the refusal cannot be a mere not-found error. It comes from
// prepare_read, which is called here without any reading step after it.
TEST(ReadFileBytes, KeyMaterialIsRefusedBeforeReading) {
  std::ofstream(test_home() / ".ssh/id_rsa") << "secret";
  EXPECT_EQ(error_of(prepare_read((test_home() / ".ssh/id_rsa").string())),
            path_messages::kStartupOrCredentials);
  EXPECT_EQ(error_of(prepare_read("relative")), path_messages::kNotAbsolute);
}

TEST(WriteFileBytes, CreatesAndReplacesWholeFiles) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  ASSERT_TRUE(write_file_bytes(real, dir.text("new.bin"), bytes_of("first version")));
  EXPECT_EQ(read_file(dir / "new.bin"), "first version");
  // An unusual mode is set so that a replacement made with default permissions would be noticed.
  fs::permissions(dir / "new.bin", fs::perms(0640));
  ASSERT_TRUE(write_file_bytes(real, dir.text("new.bin"), bytes_of("v2")));
  // The new content is shorter on purpose: overwriting without cutting the file would leave "v2rst
  // version".
  EXPECT_EQ(read_file(dir / "new.bin"), "v2");
  EXPECT_EQ(fs::status(dir / "new.bin").permissions() & fs::perms::all, fs::perms(0640));
  ASSERT_TRUE(write_file_bytes(real, dir.text("empty"), {}));
  EXPECT_EQ(read_file(dir / "empty"), "");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty", "new.bin"}));
}

// An access ACL in the kernel's xattr form: the owner rw, the user `uid` r, the group r, the
// mask r, others nothing.
std::string access_acl(std::uint32_t uid) {
  // The blob is a 4-byte version followed by five 8-byte entries, 44 bytes in all, with the low
  // byte of each number first. The id 65534 becomes FE FF 00 00.
  std::string blob;
  auto put16 = [&](std::uint16_t v) { blob.append({char(v & 0xFF), char(v >> 8)}); };
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put32(2);  // version
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    put16(tag);
    put16(perm);
    put32(id);
  };
  // The kernel expects the entries in this order, and a mask as soon as a user is named. Entries
  // that name no user carry the id 0xFFFFFFFF. Owner 6, mask 4 and others 0 match the mode 0640,
  // so setting the ACL does not change the mode.
  entry(0x01, 6, 0xFFFFFFFF);  // user::rw-
  entry(0x02, 4, uid);         // user:uid:r--
  entry(0x04, 4, 0xFFFFFFFF);  // group::r--
  entry(0x10, 4, 0xFFFFFFFF);  // mask::r--
  entry(0x20, 0, 0xFFFFFFFF);  // other::---
  return blob;
}

// Returns the raw value, cut to the length the kernel reports. A missing attribute and one longer
// than 256 bytes both give nullopt.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(got));
  return value;
}

// The file is replaced by a new one, which starts without the old one's attributes, so they have
// to be carried over before the swap.
TEST(WriteFileBytes, AReplacedFileKeepsItsModeAttributesAndAcls) {
  WorkDir dir;
  const fs::path file = dir / "shared.txt";
  write_file(file, "old");
  fs::permissions(file, fs::perms(0640));
  const std::string acl = access_acl(65534);
  // The 6 is the length of "portal" without its NUL, so the value compares equal when read back.
  if (::setxattr(file.c_str(), "user.origin", "portal", 6, 0) != 0 ||
      ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the test folder's file system keeps no attributes or ACLs";
  ASSERT_TRUE(write_file_bytes(platform::system_file_system(), file.string(), bytes_of("new")));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(attribute(file, "user.origin"), "portal");
  EXPECT_EQ(attribute(file, "system.posix_acl_access"), acl);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.txt"});
}

// A rename would give a.txt a new inode and leave b.txt with the old content. Writing in place
// must also cut the file, or the result would be "new old, longer content".
TEST(WriteFileBytes, AFileWithSeveralNamesIsWrittenInPlace) {
  WorkDir dir;
  write_file(dir / "a.txt", "the old, longer content");
  fs::create_hard_link(dir / "a.txt", dir / "b.txt");
  ASSERT_TRUE(write_file_bytes(platform::system_file_system(), dir.text("a.txt"), bytes_of("new")));
  EXPECT_EQ(read_file(dir / "a.txt"), "new");
  EXPECT_EQ(read_file(dir / "b.txt"), "new") << "the other name sees the change";
  EXPECT_EQ(fs::hard_link_count(dir / "a.txt"), 2u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A new file made by this process would differ from the one it replaces: the file is written
// in place and keeps its inode, owner and group.
TEST(WriteFileBytes, AFileOfAnotherOwnerOrGroupIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
  };
  // The second row keeps the owner and changes only the group, so a check of the owner alone would
  // not pass.
  const Case cases[] = {
      {"another owner and group", 4242, 4243},
      {"a shared group", ::geteuid(), 4243},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const fs::path file = dir / "shared.txt";
    write_file(file, "the old, longer content");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(write_file_bytes(platform::system_file_system(), file.string(), bytes_of("new")));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    // The same inode shows that the file was written, not replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.txt"});
  }
  // A file of the writer's own stays on the staged way: a new file takes its place.
  WorkDir dir;
  write_file(dir / "mine.txt", "old");
  struct stat before {};
  ASSERT_EQ(::stat((dir / "mine.txt").c_str(), &before), 0);
  ASSERT_TRUE(
      write_file_bytes(platform::system_file_system(), dir.text("mine.txt"), bytes_of("new")));
  struct stat after {};
  ASSERT_EQ(::stat((dir / "mine.txt").c_str(), &after), 0);
  // The old and the staged file exist side by side until the swap, so their inode numbers must
  // differ.
  EXPECT_NE(after.st_ino, before.st_ino);
}

// A user may write a file in a folder where the user may not make a new one.
TEST(WriteFileBytes, AWritableFileInAFolderTheUserCannotWriteIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  constexpr uid_t kUser = 65534;
  // Below /tmp, which every user may pass through, not below the test home.
  WorkDir dir(fs::temp_directory_path());
  // Others may enter and list the folder but not create files in it, which rules out a staged
  // sibling.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path file = dir / "notes.txt";
  write_file(file, "the old, longer content");
  // The file belongs to the user, so only the folder stands in the way of replacing it.
  ASSERT_EQ(::chown(file.c_str(), kUser, kUser), 0);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  // Giving up root cannot be undone, so a child does it while the parent keeps its rights for the
  // checks and the cleanup.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    // The group goes first: once the user id has changed, the process may no longer change its
    // group.
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
    // The result travels as text through the pipe, because a failed expectation in the child would
    // not be counted by the parent.
    const std::string outcome =
        error_of(write_file_bytes(platform::system_file_system(), file.string(), bytes_of("new")));
    (void)!::write(answer[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  // Reading ends when no write end is open any more, which is why the parent closes its own before
  // this loop.
  std::string outcome;
  char buffer[256];
  for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
    outcome.append(buffer, static_cast<std::size_t>(got));
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code is checked before the text, so a failed change of user is not mistaken for a
  // failed write.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child could not become the user";
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes.txt"});
}

// Where a path breaks two rules, the answer shows which is tested first: etc-link is both a link
// and a way into a system folder, and the folder is what gets reported.
TEST(WriteFileBytes, RefusalsInTheirOrder) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  write_file(dir / "target", "old");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink("/etc/passwd", dir / "etc-link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of(write_file_bytes(real, dir.text("link"), bytes_of("x"))), kLinkTarget);
  // The refused write must not have gone through the link.
  EXPECT_EQ(read_file(dir / "target"), "old");
  // The protected-location check comes before the link test.
  EXPECT_EQ(error_of(write_file_bytes(real, dir.text("etc-link"), bytes_of("x"))),
            path_messages::kSystemFolder);
  EXPECT_EQ(error_of(write_file_bytes(real, "/etc/diver-test", bytes_of("x"))),
            path_messages::kSystemFolder);
  EXPECT_EQ(error_of(write_file_bytes(real, dir.text("folder"), bytes_of("x"))),
            std::make_error_code(std::errc::is_a_directory).message());
  // Opening a FIFO for writing can wait for a reader, so it has to be recognised beforehand.
  EXPECT_EQ(error_of(write_file_bytes(real, dir.text("fifo"), bytes_of("x"))), kNotRegularFile);
  EXPECT_EQ(error_of(write_file_bytes(real, dir.text("missing/x"), bytes_of("x"))),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(error_of(write_file_bytes(real, (test_home() / ".ssh/authorized_keys").string(),
                                      bytes_of("x"))),
            path_messages::kStartupOrCredentials);
}

TEST(WriteFileBytes, ANewFileTakesTheNameRulesAnExistingOneKeepsItsName) {
  WorkDir dir;
  auto& real = platform::system_file_system();
  namespace m = name_messages;
  struct Case {
    std::string name;
    std::string_view expected;
  };
  // Reserved names count in any case and with an extension, as PRN.pdf and lpt9 show.
  const std::vector<Case> cases = {
      {"a?b.txt", m::kNotValid}, {"a:b", m::kNotValid},     {"x<y>.png", m::kNotValid},
      {"report.", m::kNotValid}, {"PRN.pdf", m::kReserved}, {"lpt9", m::kReserved},
      {"plain.txt", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(write_file_bytes(real, dir.text(c.name), bytes_of("new"))), c.expected)
        << c.name;
    // A refused name must leave no file behind, and the accepted one must exist.
    EXPECT_EQ(fs::exists(dir / c.name), c.expected == "ok") << c.name;
  }
  // Files that are there already, whatever their names, are written as before.
  for (const char* name : {"old:name", "AUX", "ends."}) {
    // Created directly, past the name rules, so that the write meets an existing file.
    write_file(dir / name, "old");
    EXPECT_EQ(error_of(write_file_bytes(real, dir.text(name), bytes_of("v2"))), "ok") << name;
    EXPECT_EQ(read_file(dir / name), "v2") << name;
  }
}

// Fails each file-system call of a write in turn, as a fault-simulation loop: every failed run
// must leave the old file whole and no temporary sibling behind.
TEST(WriteFileBytes, AFailureAtAnyCallLeavesTheOldFileWhole) {
  WorkDir dir;
  write_file(dir / "doc.pdf", "the old content");
  platform::FaultyFileSystem faulty;
  bool completed = false;
  // Each round moves the fault one call further on, until a write succeeds in spite of it. The
  // bound of 50 keeps the loop finite.
  for (std::size_t n = 1; n < 50 && !completed; ++n) {
    faulty.fail_call(n, std::errc::no_space_on_device);
    auto written = write_file_bytes(faulty, dir.text("doc.pdf"), bytes_of("the new content!"));
    if (written) {
      completed = true;
      // Only the final folder sync may have failed once the rename was done.
      EXPECT_EQ(read_file(dir / "doc.pdf"), "the new content!") << "call " << n;
    } else {
      EXPECT_EQ(written.error(), std::make_error_code(std::errc::no_space_on_device).message());
      EXPECT_EQ(read_file(dir / "doc.pdf"), "the old content") << "call " << n;
    }
    // Checked after success and failure alike: the folder holds the document and no staged file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.pdf"}) << "call " << n;
    // Restores the starting content, so a round that damaged the file does not spoil the next
    // one's result.
    if (!completed) write_file(dir / "doc.pdf", "the old content");
  }
  // Without this, a write that failed in every round would pass the test.
  EXPECT_TRUE(completed);
}

TEST(WriteFileBytes, APartialWriteIsContinued) {
  WorkDir dir;
  // A file system that writes at most three bytes per call.
  struct Trickle final : platform::FaultyFileSystem {
    // Only write is replaced; the other calls keep the behaviour of the base class. Ten bytes take
    // four calls of 3, 3, 3 and 1, and the writer must go on from the count returned each time.
    // One that ignored it would leave just "012".
    platform::FsResult<std::size_t> write(int fd, std::span<const std::byte> from) override {
      return platform::FaultyFileSystem::write(fd,
                                               from.first(std::min<std::size_t>(3, from.size())));
    }
  } trickle;
  ASSERT_TRUE(write_file_bytes(trickle, dir.text("f"), bytes_of("0123456789")));
  EXPECT_EQ(read_file(dir / "f"), "0123456789");
}

}  // namespace
}  // namespace diver::files
