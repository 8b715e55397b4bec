// The journal reader on recorded journals: a fake volume serves fixture records, a fake disk
// answers the index's metadata reads, and the reader's polls are stepped by the test.
//
// The fixtures deliver a rename as the journal does when every record is asked for: the
// old-name record (old parent and name), then the new-name record, then the item's close
// record, which sums up its reasons and so carries both rename bits, with the new name.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "files/index/indexer_status.h"
#include "files/journal/journal_reader.h"
#include "files/journal/journal_registration.h"
#include "files/watcher/file_watcher.h"
#include "files_index/index_app_fixture.h"
#include "logging/log.h"
#include "platform/fake/fake_journal_device.h"
#include "support/temp_dir.h"
#include "usn_fixture.h"

namespace diver::files::testing {
namespace {

using journal::kReasonClose;
using journal::kReasonFileDelete;
using journal::kReasonRenameNewName;
using journal::kReasonRenameOldName;
using platform::FileId;

constexpr std::uint32_t kDataExtend = 0x00000002;
constexpr std::uint32_t kFileCreate = 0x00000100;
constexpr std::uint32_t kDirectory = 0x10;
// File references as a low and a high half. The records here are version 2, which has room for the
// low half alone, so the high half stays 0. The tests number their files 1 to 4, clear of these
// folders.
constexpr FileId kRootFolder{5, 0};
constexpr FileId kData{100, 0};
constexpr FileId kDocs{101, 0};
constexpr FileId kOther{102, 0};
constexpr FileId kArchive{103, 0};

// A test brings disk and volume to their final state, appends the records that tell of it, and
// calls poll() itself; rows, cursor and status are then read back from the database. Nothing ties
// the fakes together: a record changes no disk item, so it needs the matching put() or remove()
// beside it.
class JournalReaderTest : public IndexAppFixture {
 protected:
  void SetUp() override {
    IndexAppFixture::SetUp();
    manage_index();
    platform::set_journal_device_for_testing(&device);
    device.set_volume('C', {});
    volume = device.journal('C');
    // The journal is empty and ends at 1000, so a reader without a stored cursor starts there and
    // saves "7:1000".
    volume->set_journal(platform::UsnJournalData{.journal_id = 7, .next_usn = 1000});
    next_usn = 1000;
    // Both roots name the same source key, so one reader serves them and a move between them is
    // seen from both sides. \Other is made known to the volume but not listed here; it is the
    // folder outside the roots.
    exec(
        "INSERT INTO index_roots (path, preferred_backend, active_backend, source_key) VALUES "
        "('C:\\Data', 'ntfs_usn', 'ntfs_usn + notify', 'ntfs-usn:C'),"
        "('C:\\Archive', 'ntfs_usn', 'ntfs_usn + notify', 'ntfs-usn:C')");
    folder(kRootFolder, "\\");
    folder(kData, "\\Data");
    folder(kDocs, "\\Data\\Docs");
    folder(kOther, "\\Other");
    folder(kArchive, "\\Archive");
  }
  void TearDown() override {
    // Taken back before the fixture's members are destroyed, or the platform would keep a pointer
    // to a device that is gone.
    platform::set_journal_device_for_testing(nullptr);
    IndexAppFixture::TearDown();
  }

  void folder(const FileId& id, const std::string& volume_path) {
    volume->set_item(id, volume_path);
    disk.put("C:" + (volume_path == "\\" ? std::string("\\") : volume_path), 0,
             index::FileKind::Directory);
  }

  // Without a cursor the reader begins at the journal's end; a text such as "7:400" plays the one
  // stored by an earlier run.
  journal::ReaderInputs inputs(std::optional<std::string> cursor = std::nullopt) {
    return {shell().core(), "ntfs-usn:C", std::move(cursor), 'C'};
  }

  // Appends a record at the journal's end.
  void record(FileId file, FileId parent, const std::string& name, std::uint32_t reason,
              std::uint32_t attributes = 0x20) {
    RecordFields fields;
    fields.file = file;
    fields.parent = parent;
    // A USN is the record's byte position in the journal, so the next one lies as many bytes
    // further as this record takes. For "new.txt" that is 60 fixed bytes and 14 of name, rounded
    // up to 80: 1000 is followed by 1080. Tests compare the saved cursor with next_usn, so a
    // record appended by hand must advance it too.
    fields.usn = next_usn;
    fields.reason = reason;
    fields.attributes = attributes;
    fields.name = utf16(name);
    auto bytes = encode(fields);
    next_usn += static_cast<std::int64_t>(bytes.size());
    volume->append(fields.usn, std::move(bytes));
  }
  void rename(FileId file, FileId from_parent, const std::string& from, FileId to_parent,
              const std::string& to, std::uint32_t attributes = 0x20) {
    // This record alone carries the old parent and name, by which a row without a file reference
    // can be found. The disk and, for a folder, the volume's item are left to the caller.
    record(file, from_parent, from, kReasonRenameOldName, attributes);
    record(file, to_parent, to, kReasonRenameNewName, attributes);
    record(file, to_parent, to, kReasonRenameOldName | kReasonRenameNewName | kReasonClose,
           attributes);
  }

  std::vector<std::string> paths() { return strings("SELECT path FROM files ORDER BY path"); }
  std::string cursor_text() {
    auto texts = strings("SELECT cursor FROM journal_cursors WHERE source_key = 'ntfs-usn:C'");
    return texts.empty() ? std::string() : texts.front();
  }
  std::string status() {
    return strings(
               "SELECT active_backend || '|' || IFNULL(last_error, '-') FROM index_roots WHERE "
               "path = 'C:\\Data'")
        .front();
  }
  // The tag hangs on the row's id, so it shows later whether a row was moved or deleted and
  // written anew. A path without a row gets no tag, and no error either.
  void tag(const std::string& path) {
    exec(
        "INSERT OR IGNORE INTO tags (name) VALUES ('kept');"
        "INSERT INTO file_tags SELECT id, (SELECT id FROM tags WHERE name = 'kept') FROM files "
        "WHERE path = '" +
        path + "'");
  }
  // A row as the scan writes it: no source columns.
  void scanned_row(const std::string& path, std::int64_t size = 1) {
    // Such a row has no file reference, so the reader must recognise it by its path. Folders are
    // written with is_directory 0 as well.
    exec("INSERT INTO files (path, name, size, last_modified, is_directory) VALUES ('" + path +
         "', '" + journal::windows_final_component(path) + "', " + std::to_string(size) +
         ", 0, 0)");
  }

  platform::FakeJournalDevice device;
  std::shared_ptr<platform::FakeJournal> volume;
  FakeDisk disk;
  std::int64_t next_usn = 0;
};

TEST_F(JournalReaderTest, CreateAndModifyWriteOneRowWithTheFileReference) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  EXPECT_EQ(cursor_text(), "7:1000");
  EXPECT_EQ(status(), "ntfs_usn + notify|-");

  disk.put("C:\\Data\\new.txt", 3);
  record({1, 0}, kData, "new.txt", kFileCreate);
  record({1, 0}, kData, "new.txt", kFileCreate | kDataExtend);
  record({1, 0}, kData, "new.txt", kFileCreate | kDataExtend | kReasonClose);
  EXPECT_EQ(reader.poll(), journal::kPollPause);
  // The size comes from the disk, since a record carries none; the last column is the file
  // reference 1 in decimal.
  EXPECT_EQ(strings("SELECT path || '|' || name || '|' || size || '|' || source_key || '|' || "
                    "source_file_id FROM files"),
            std::vector<std::string>{"C:\\Data\\new.txt|new.txt|3|ntfs-usn:C|1"});
  EXPECT_EQ(count_events("file-change"), 1u);  // once for the poll
  // Three records of 80 bytes: the cursor has moved from 1000 to 1240.
  EXPECT_EQ(cursor_text(), "7:" + std::to_string(next_usn));

  disk.put("C:\\Data\\new.txt", 9);
  record({1, 0}, kData, "new.txt", kDataExtend | kReasonClose);
  EXPECT_EQ(reader.poll(), journal::kPollPause);
  EXPECT_EQ(number("SELECT size FROM files WHERE path = 'C:\\Data\\new.txt'"), 9);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 1);

  // Every read asked for every record, never waiting, with the journal's identifier.
  for (const auto& request : volume->reads()) {
    // Were this 1, the journal would hand out close records only, and the old-name record, the one
    // with the old path, would never arrive.
    EXPECT_EQ(request.return_only_on_close, 0u);
    EXPECT_EQ(request.reason_mask, 0xFFFFFFFFu);
    EXPECT_EQ(request.bytes_to_wait_for, 0u);
    EXPECT_EQ(request.timeout, 0u);
    EXPECT_EQ(request.journal_id, 7u);
    EXPECT_EQ(request.buffer_size, 65536u);
  }
}

// A renamed file must keep its row id, because the tags refer to it. The scanned row has no file
// reference, so the reader has to pair the old path from the old-name record with the new path
// from the later ones.
TEST_F(JournalReaderTest, RenamesMoveTheScannedRowWithItsTags) {
  struct Case {
    std::string what;
    FileId to_parent;
    std::string to_path;
  };
  const std::vector<Case> cases = {
      {"same folder", kData, "C:\\Data\\renamed.txt"},
      {"across folders", kDocs, "C:\\Data\\Docs\\renamed.txt"},
      {"across roots", kArchive, "C:\\Archive\\renamed.txt"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM files");
    journal::JournalReader reader(inputs());
    ASSERT_TRUE(reader.start());
    scanned_row("C:\\Data\\report.txt");
    tag("C:\\Data\\report.txt");
    const std::int64_t id = number("SELECT id FROM files");
    disk.remove("C:\\Data\\report.txt");
    disk.put(c.to_path, 1);
    rename({1, 0}, kData, "report.txt", c.to_parent, journal::windows_final_component(c.to_path));
    reader.poll();
    EXPECT_EQ(paths(), std::vector<std::string>{c.to_path}) << c.what;
    // The id and the tag together show that the row was moved, not deleted and inserted anew,
    // which would give the right path as well.
    EXPECT_EQ(number("SELECT id FROM files"), id) << c.what;
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags WHERE file_id = " + std::to_string(id)), 1)
        << c.what;
    EXPECT_EQ(strings("SELECT source_file_id FROM files"), std::vector<std::string>{"1"});
    disk.remove(c.to_path);
  }
}

// Many programs save this way: they write a temporary file and rename it over the real one. The
// row at the target path carries the tags, so it is the one to keep. Moving the temporary file's
// row there instead would leave two rows for one path or lose the tag.
TEST_F(JournalReaderTest, ARenameOverAnExistingRowKeepsThatRowAndDropsTheOld) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  scanned_row("C:\\Data\\.report.tmp", 5);
  scanned_row("C:\\Data\\report.txt", 1);
  tag("C:\\Data\\report.txt");
  const std::int64_t kept = number("SELECT id FROM files WHERE name = 'report.txt'");
  disk.remove("C:\\Data\\.report.tmp");
  disk.put("C:\\Data\\report.txt", 5);
  rename({2, 0}, kData, ".report.tmp", kData, "report.txt");
  reader.poll();
  EXPECT_EQ(strings("SELECT path || '|' || id || '|' || size FROM files"),
            std::vector<std::string>{"C:\\Data\\report.txt|" + std::to_string(kept) + "|5"});
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);
}

// A change record for a path that is not on the disk normally removes its row. Here the path is
// missing because of a rename told by a later record of the same poll, so removing the row at once
// would leave the rename nothing to move, and the tag would be lost.
TEST_F(JournalReaderTest, AChangeJustBeforeARenameDoesNotDropTheRow) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  scanned_row("C:\\Data\\Docs\\a.txt");
  tag("C:\\Data\\Docs\\a.txt");
  disk.put("C:\\Data\\Docs\\a.txt", 1);
  record({1, 0}, kDocs, "a.txt", kDataExtend | kReasonClose);
  ASSERT_EQ(reader.poll(), journal::kPollPause);  // the folder's path is now in the cache
  // The file is written, then its folder renamed, both before the poll looks: the written
  // file's record names a path that is gone by then.
  record({1, 0}, kDocs, "a.txt", kDataExtend | kReasonClose);
  // The reference stays the same while the path changes. The cache still answers \Data\Docs for
  // it, so the record above resolves to a path that no longer exists.
  volume->set_item(kDocs, "\\Data\\Papers");
  disk.remove("C:\\Data\\Docs\\a.txt");
  disk.remove("C:\\Data\\Docs");
  disk.put("C:\\Data\\Papers", 0, index::FileKind::Directory);
  disk.put("C:\\Data\\Papers\\a.txt", 8);
  rename(kDocs, kData, "Docs", kData, "Papers", kDirectory);
  // The parent reference is that of the renamed folder. The path comes out under Papers only if
  // the rename has cleared the old one from the cache.
  record({3, 0}, kDocs, "b.txt", kFileCreate | kReasonClose);
  disk.put("C:\\Data\\Papers\\b.txt", 2);
  reader.poll();
  EXPECT_EQ(strings("SELECT path || '|' || size FROM files ORDER BY path"),
            (std::vector<std::string>{"C:\\Data\\Papers|0", "C:\\Data\\Papers\\a.txt|8",
                                      "C:\\Data\\Papers\\b.txt|2"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);
}

// The journal tells of the folder alone; the files in it get no records of their own, so their
// rows must be rewritten by path. These files are not on the fake disk, so rows that were dropped
// and looked up again would not come back.
TEST_F(JournalReaderTest, AFolderRenameRewritesItsSubtree) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  scanned_row("C:\\Data\\Docs");
  scanned_row("C:\\Data\\Docs\\a.txt");
  scanned_row("C:\\Data\\Docs\\deep\\b.txt");
  // Begins with the text of the folder's path but lies beside it: the match must end at a
  // separator.
  scanned_row("C:\\Data\\Docsier.txt");
  tag("C:\\Data\\Docs\\deep\\b.txt");
  volume->set_item(kDocs, "\\Data\\Papers");
  disk.remove("C:\\Data\\Docs");
  disk.put("C:\\Data\\Papers", 0, index::FileKind::Directory);
  rename(kDocs, kData, "Docs", kData, "Papers", kDirectory);
  reader.poll();
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"C:\\Data\\Docsier.txt", "C:\\Data\\Papers",
                                      "C:\\Data\\Papers\\a.txt", "C:\\Data\\Papers\\deep\\b.txt"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);
}

TEST_F(JournalReaderTest, DeletesAndMovesOutOfTheRootsRemoveRows) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  scanned_row("C:\\Data\\gone.txt");
  scanned_row("C:\\Data\\Docs");
  scanned_row("C:\\Data\\Docs\\a.txt");
  scanned_row("C:\\Data\\vanished.txt");
  scanned_row("C:\\Data\\kept.txt");
  disk.put("C:\\Data\\kept.txt", 1);
  // The close record sums up create and delete, and the delete must win: an item that is gone gets
  // no row.
  record({1, 0}, kData, "gone.txt", kFileCreate | kReasonFileDelete | kReasonClose);
  // A folder moved outside every root: its old name is seen, its new one is not.
  volume->set_item(kDocs, "\\Other\\Docs");
  // The row of a.txt below the folder must go too, although the journal has no record for it.
  rename(kDocs, kData, "Docs", kOther, "Docs", kDirectory);
  // A change of an item that is no longer there.
  record({4, 0}, kData, "vanished.txt", kDataExtend | kReasonClose);
  reader.poll();
  EXPECT_EQ(paths(), std::vector<std::string>{"C:\\Data\\kept.txt"});
  EXPECT_EQ(count_events("file-change"), 1u);
}

// The journal covers the whole volume, not just the roots. The cursor must pass the foreign
// records too, or they would be read again at the next poll.
TEST_F(JournalReaderTest, RecordsOutsideTheRootsMoveTheCursorButWriteNothing) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  disk.put("C:\\Other\\x.txt", 1);
  disk.put("C:\\Database.txt", 1);
  record({1, 0}, kOther, "x.txt", kFileCreate | kReasonClose);
  record({2, 0}, kRootFolder, "Database.txt", kFileCreate | kReasonClose);
  reader.poll();
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count_events("file-change"), 0u);
  EXPECT_EQ(cursor_text(), "7:" + std::to_string(next_usn));
}

TEST_F(JournalReaderTest, MalformedRecordsAreLoggedAndPassedOver) {
  diver::testing::TempDir logs;
  log::FileLoggerOptions logger;
  logger.folder = logs.path();
  ASSERT_TRUE(log::install_file_logger(std::move(logger)));
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  disk.put("C:\\Data\\a.txt", 1);
  disk.put("C:\\Data\\b.txt", 1);
  record({1, 0}, kData, "a.txt", kFileCreate | kReasonClose);
  RecordFields bad;
  bad.file = {2, 0};
  bad.parent = kData;
  bad.usn = next_usn;
  bad.name = utf16("bad.txt");
  // The 14 bytes of name would begin at 250 in a record of 80. The record's length is still right,
  // so the reader can step over it and reach b.txt.
  bad.name_offset = 250;
  auto bytes = encode(bad);
  volume->append(next_usn, bytes);
  next_usn += static_cast<std::int64_t>(bytes.size());
  record({3, 0}, kData, "b.txt", kFileCreate | kReasonClose);
  reader.poll();
  EXPECT_EQ(paths(), (std::vector<std::string>{"C:\\Data\\a.txt", "C:\\Data\\b.txt"}));

  // An answer whose length field is broken ends there; the next poll goes on past it.
  const std::int64_t broken_at = next_usn;
  RecordFields zero = bad;
  zero.name_offset.reset();
  // A length of zero leaves no way to find the next record in the answer, so the position to go on
  // from must come from the answer's header: broken_at + 80.
  zero.length = 0;
  volume->script_answer(answer(broken_at + 80, {encode(zero)}));
  volume->append(broken_at, encode(zero));
  next_usn += 80;
  reader.poll();
  EXPECT_EQ(cursor_text(), "7:" + std::to_string(next_usn));
  reader.poll();  // nothing read again
  log::uninstall_logger();
  const std::string text = diver::testing::read_file(logs.path() / "desktop.log");
  EXPECT_NE(text.find("invalid NTFS USN record on C: name (offset 250, 14 bytes) runs past the "
                      "record (80 bytes)"),
            std::string::npos)
      << text;
  // Counts the places where the text occurs; a broken answer read again by the third poll would
  // log the same line twice.
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("invalid NTFS USN record on C: record length is zero"), 1u) << text;
}

TEST_F(JournalReaderTest, AReplacedJournalResetsTheCursorAndRescansTheRoots) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  // While the journal was replaced, a file came that no record will tell of.
  disk.put("C:\\Data\\unseen.txt", 4);
  // A new identifier means a new numbering: position 1000 of journal 7 says nothing about journal
  // 8, which ends at 50. What happened in between is unknown, so a rescan must find it.
  volume->set_journal(platform::UsnJournalData{.journal_id = 8, .next_usn = 50});
  next_usn = 50;
  ASSERT_EQ(reader.poll(), journal::kPollPause);
  EXPECT_EQ(volume->reads().back().start_usn, 50);
  EXPECT_EQ(reader.journal_id(), 8u);
  EXPECT_EQ(cursor_text(), "8:50");
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'unseen.txt'"), 1);
  EXPECT_EQ(count_events("file-change"), 1u);

  disk.put("C:\\Data\\after.txt", 1);
  record({1, 0}, kData, "after.txt", kFileCreate | kReasonClose);
  ASSERT_EQ(reader.poll(), journal::kPollPause);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE path = 'C:\\Data\\after.txt'"), 1);
  EXPECT_EQ(cursor_text(), "8:" + std::to_string(next_usn));
}

// The reader runs on a thread of its own; at the program's end its rescan writes nothing, left
// for the next start's restore.
TEST_F(JournalReaderTest, NoRescanRunsAfterTheRuntimesStop) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  disk.put("C:\\Data\\unseen.txt", 4);
  // The stop comes before the journal is replaced, so the poll that would otherwise rescan runs
  // after it.
  shell().runtime().request_stop();
  volume->set_journal(platform::UsnJournalData{.journal_id = 8, .next_usn = 50});
  next_usn = 50;
  (void)reader.poll();
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'unseen.txt'"), 0);
  EXPECT_EQ(count_events("file-change"), 0u);
}

TEST_F(JournalReaderTest, ACursorOlderThanTheJournalStartsAtItsEndWithARescan) {
  disk.put("C:\\Data\\unseen.txt", 4);
  // At start: a stored cursor whose records the journal no longer holds.
  volume->set_journal(platform::UsnJournalData{
      .journal_id = 7, .first_usn = 900, .next_usn = 1000, .lowest_valid_usn = 0});
  // 400 lies before the first record kept, 900, so what happened between them is lost. The rescan
  // belongs to start(): the row is there before any poll.
  journal::JournalReader reader(inputs("7:400"));
  ASSERT_TRUE(reader.start());
  EXPECT_EQ(reader.cursor(), 1000);
  EXPECT_EQ(cursor_text(), "7:1000");
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'unseen.txt'"), 1);

  // While running: the journal purged its oldest records past the cursor.
  exec("DELETE FROM files");
  volume->set_journal(platform::UsnJournalData{
      .journal_id = 7, .first_usn = 1500, .next_usn = 2000, .lowest_valid_usn = 0});
  // The cursor stands at 1000 and the first record left is at 1500. The rows were deleted
  // beforehand, so unseen.txt can come back only by a rescan.
  EXPECT_EQ(reader.poll(), journal::kPollPause);
  EXPECT_EQ(cursor_text(), "7:2000");
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'unseen.txt'"), 1);
  // The next poll reads on from there instead of failing at the purged position.
  EXPECT_EQ(reader.poll(), journal::kPollPause);
  EXPECT_EQ(volume->reads().back().start_usn, 2000);
}

TEST_F(JournalReaderTest, StartingCursorFollowsTheStoredOneOnlyWhileTheJournalHoldsIt) {
  volume->set_journal(platform::UsnJournalData{
      .journal_id = 7, .first_usn = 100, .next_usn = 1000, .lowest_valid_usn = 100});
  // The journal holds 100 to 1000. "7:500" lies within; "8:500" is from another journal; 99 and -5
  // lie before the first record; the rest are not a cursor text or not there at all. Whatever
  // fails falls back to the end, 1000. A plus sign before either number is accepted.
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
      {"7:500", 500}, {"+7:+500", 500}, {"8:500", 1000}, {"7:99", 1000},       {"7:-5", 1000},
      {"7:", 1000},   {"x:500", 1000},  {"7:5:1", 1000}, {std::nullopt, 1000},
  };
  for (const auto& [stored, expected] : cases) {
    journal::JournalReader reader(inputs(stored));
    ASSERT_TRUE(reader.start());
    EXPECT_EQ(reader.cursor(), expected) << stored.value_or("none");
    EXPECT_EQ(cursor_text(), "7:" + std::to_string(expected)) << stored.value_or("none");
  }
}

TEST_F(JournalReaderTest, AfterARestartReadingResumesAtTheStoredCursor) {
  disk.put("C:\\Data\\first.txt", 1);
  disk.put("C:\\Data\\second.txt", 1);
  {
    journal::JournalReader reader(inputs());
    ASSERT_TRUE(reader.start());
    record({1, 0}, kData, "first.txt", kFileCreate | kReasonClose);
    reader.poll();
  }
  const std::string stored = cursor_text();
  // first.txt is still on the disk, so its row would return if the reader read its record again or
  // rescanned. It must do neither.
  exec("DELETE FROM files");
  // While the program was not running.
  record({2, 0}, kData, "second.txt", kFileCreate | kReasonClose);
  journal::JournalReader restarted(inputs(stored));
  ASSERT_TRUE(restarted.start());
  EXPECT_EQ("7:" + std::to_string(restarted.cursor()), stored);
  restarted.poll();
  EXPECT_EQ(paths(), std::vector<std::string>{"C:\\Data\\second.txt"});
}

// Creating a journal changes the user's volume, so the reader must go without when there is none.
// The journal is taken away at three points: before a poll, within a poll and before a start.
TEST_F(JournalReaderTest, AJournalIsNeverCreated) {
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  reader.poll();
  // The journal was deleted: the poll falls back to the watcher and creates nothing.
  volume->set_journal(std::unexpected(std::string("Windows API error: the journal is not active")));
  EXPECT_EQ(reader.poll(), journal::kQueryRetryPause);
  EXPECT_EQ(status(),
            "notify|NTFS USN read failed (notify remains active): Windows API error: the journal "
            "is not active");
  EXPECT_EQ(volume->creating_queries(), 0);
  // Shows that the volume was asked at all, so the zero above has weight.
  EXPECT_GE(volume->queries(), 4);

  // Deleted between the poll's query and the opening of its reads: still nothing created, and
  // the cursor stays for the next poll.
  volume->set_journal(platform::UsnJournalData{.journal_id = 7, .next_usn = 1000});
  diver::testing::TempDir logs;
  log::FileLoggerOptions logger;
  logger.folder = logs.path();
  ASSERT_TRUE(log::install_file_logger(std::move(logger)));
  // The poll's own query passes as the first, and the second, made when the reads are opened,
  // fails.
  volume->fail_query(2, "Windows API error: the journal is not active");
  EXPECT_EQ(reader.poll(), journal::kIteratorRetryPause);
  log::uninstall_logger();
  EXPECT_NE(diver::testing::read_file(logs.path() / "desktop.log")
                .find("NTFS USN iterator failed for C: Windows API error: the journal is not "
                      "active"),
            std::string::npos);
  EXPECT_EQ(volume->creating_queries(), 0);
  EXPECT_EQ(reader.cursor(), 1000);
  record({1, 0}, kData, "late.txt", kFileCreate | kReasonClose);
  disk.put("C:\\Data\\late.txt", 1);
  EXPECT_EQ(reader.poll(), journal::kPollPause);
  EXPECT_EQ(paths(), std::vector<std::string>{"C:\\Data\\late.txt"});

  // A volume without a journal at start: the reader ends.
  volume->set_journal(std::unexpected(std::string("Windows API error: the journal is not active")));
  journal::JournalReader without(inputs());
  EXPECT_FALSE(without.start());
  EXPECT_EQ(status(),
            "notify|NTFS USN journal is not accessible (using notify): Windows API error: the "
            "journal is not active");
  EXPECT_EQ(volume->creating_queries(), 0);
  // Now the volume itself cannot be opened, which gives a status text of its own.
  device.remove_volume('C');
  EXPECT_FALSE(journal::JournalReader(inputs()).start());
  EXPECT_EQ(status(),
            "notify|NTFS USN unavailable (using notify): Access denied: Administrator privileges "
            "required.");
}

TEST_F(JournalReaderTest, ChangesAreWrittenByTheIndexWriterThread) {
  // A watched root starts the index's writer thread.
  auto state = shell().state<FileWatcher>();
  ASSERT_TRUE(watcher::watch_index_root(*state, tree.string(), shell()));
  journal::JournalReader reader(inputs());
  ASSERT_TRUE(reader.start());
  disk.put("C:\\Data\\new.txt", 1);
  record({1, 0}, kData, "new.txt", kFileCreate | kReasonClose);
  reader.poll();
  EXPECT_EQ(paths(), std::vector<std::string>{"C:\\Data\\new.txt"});
  // The test's thread calls poll(), yet the writer thread reads the metadata. The row is there
  // when poll() returns, so poll() waits for that thread's work.
  EXPECT_EQ(disk.reader_of("C:\\Data\\new.txt"), "index-writer");
}

// Pauses until the test lets the next poll run; ends the reader when told to.
class SteppedPacing final : public journal::ReaderPacing {
 public:
  bool pause(std::chrono::milliseconds pause) override {
    std::unique_lock lock(mutex_);
    // Noted before waiting, so that wait_for_pauses() sees a reader that is about to block. Test
    // and reader wait on the same condition variable, hence notify_all.
    pauses_.push_back(pause);
    changed_.notify_all();
    // The nth pause ends after n calls of step(). With one step given, the first pause returns and
    // the second blocks, so the reader goes round once. Steps are counted, so one given early is
    // not lost.
    changed_.wait(lock, [&] { return stop_ || allowed_ >= pauses_.size(); });
    return !stop_;
  }
  void step() {
    std::lock_guard lock(mutex_);
    ++allowed_;
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  bool wait_for_pauses(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return pauses_.size() >= n; });
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::size_t allowed_ = 0;
  bool stop_ = false;
};

TEST_F(JournalReaderTest, RegistrationStartsOneNamedReaderThreadThatPolls) {
  auto pacing = std::make_shared<SteppedPacing>();
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::string thread;
  };
  auto ended = std::make_shared<Ended>();
  // Replaces the manager's reader function so that the test can set the pacing and note the
  // thread; the reading itself is the real one.
  shell().state<NativeJournalManager>()->reader = [pacing, ended](const journal::ReaderInputs& in) {
    {
      std::lock_guard lock(ended->mutex);
      ended->thread = shell::current_thread_name();
    }
    journal::run_usn_journal_reader(in, *pacing);
    std::lock_guard lock(ended->mutex);
    ended->ended = true;
    ended->changed.notify_all();
  };
  exec("DELETE FROM index_roots");
  ASSERT_TRUE(journal::register_index_root(shell(), *pool, "C:\\Data"));
  // Same drive, written with a small letter: it must join the running reader, not start another.
  ASSERT_TRUE(journal::register_index_root(shell(), *pool, "c:\\Archive"));
  // The reader has started and is blocked, so the record that follows is left for the poll after
  // step().
  ASSERT_TRUE(pacing->wait_for_pauses(1));
  disk.put("C:\\Data\\new.txt", 1);
  record({1, 0}, kData, "new.txt", kFileCreate | kReasonClose);
  pacing->step();
  ASSERT_TRUE(pacing->wait_for_pauses(2));
  EXPECT_EQ(paths(), std::vector<std::string>{"C:\\Data\\new.txt"});
  EXPECT_EQ(pacing->pauses(),
            (std::vector<std::chrono::milliseconds>{journal::kPollPause, journal::kPollPause}));
  pacing->stop();
  std::unique_lock lock(ended->mutex);
  // The reader's thread uses the device and the shell, so it must have ended before TearDown takes
  // them away.
  ASSERT_TRUE(
      ended->changed.wait_for(lock, std::chrono::seconds(20), [&] { return ended->ended; }));
  EXPECT_EQ(ended->thread, "ntfs-usn-C");
  EXPECT_EQ(device.opens(), 2);  // the registration's and the one reader's
}

TEST_F(JournalReaderTest, TheDefaultPauseEndsWhenTheIndexStateGoesAway) {
  auto manager = journal::make_native_journal_manager();
  // Held apart from the manager, so that the paused thread still has a valid object after the
  // manager is gone.
  auto stop = manager->stop;
  auto paused =
      std::async(std::launch::async, [stop] { return stop->pause(std::chrono::hours(1)); });
  manager.reset();  // the state goes with the application
  // An hour was asked for, so the pause can be over within 20 seconds only if the manager's end
  // wakes it. The false below tells a reader to finish.
  ASSERT_EQ(paused.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(paused.get());
}

TEST_F(JournalReaderTest, OnThisMachineTheRootStaysOnTheWatcher) {
  // With no fake device the platform's own is used, which has no journal to offer here.
  platform::set_journal_device_for_testing(nullptr);
  exec("DELETE FROM index_roots");
  ASSERT_TRUE(journal::register_index_root(shell(), *pool, "C:\\Data"));
  auto status = index::get_indexer_status(*pool);
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->roots.size(), 1u);
  EXPECT_EQ(status->roots[0].active_backend, "notify");
  EXPECT_EQ(status->roots[0].preferred_backend, "ntfs_usn");
  EXPECT_EQ(status->roots[0].last_error, "Other error: unavailable");
  EXPECT_EQ(status->roots[0].cursor, std::nullopt);
  EXPECT_EQ(status->durable_journal_roots, 0u);
  EXPECT_EQ(status->fallback_roots, 1u);
  EXPECT_TRUE(shell().state<NativeJournalManager>()->running.empty());
  const std::string json = index::to_json(*status).dump();
  // A missing cursor is written as null, not left out; the order of the keys counts too, as the
  // text is compared.
  EXPECT_NE(json.find("\"active_backend\":\"notify\",\"cursor\":null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"last_error\":\"Other error: unavailable\"}"), std::string::npos) << json;
}

}  // namespace
}  // namespace diver::files::testing
