// The change-journal reader of one drive-letter volume (thread "ntfs-usn-<letter>"): polls the
// volume's journal, maps each record to a path, keeps the changes below the volume's enabled
// index roots and hands them to the index's writer thread. It remembers how far it read as a
// cursor in `journal_cursors` ("<journal id>:<usn>") and resumes from it after a restart while
// the journal still holds that position; when the journal was replaced or its history no longer
// reaches the cursor, the volume's roots are scanned again in full.
//
// Reads ask for every record, not only for the records written when an item is closed: a rename
// is then seen as its old-name record followed by its new-name record, and the two are paired by
// file reference. A record carrying both rename bits (a close record sums up the reasons of its
// item) names the new path and is the new-name half of the pair. A journal is never created.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/journal/journal_changes.h"
#include "files/journal/reader_pacing.h"
#include "files/journal/usn_record.h"
#include "logging/targets.h"
#include "platform/journal_device.h"

namespace diver::shell {
class App;
}

namespace diver::files {
struct NativeJournalManager;
}

namespace diver::files::journal {

inline constexpr std::string_view kUsnReadTarget = log::kUsnJournalTarget;
inline constexpr std::string_view kJournalResetMessage =
    "NTFS journal history was reset; notify stayed active during cursor recovery";
inline constexpr std::chrono::milliseconds kPollPause{750};
inline constexpr std::chrono::milliseconds kRootsRetryPause{2000};
inline constexpr std::chrono::milliseconds kIteratorRetryPause{2000};
inline constexpr std::chrono::milliseconds kQueryRetryPause{10000};
inline constexpr std::size_t kResolverCapacity = 4096;

inline constexpr std::string_view kSaveCursorUpsert = R"(
        INSERT INTO journal_cursors (source_key, backend, cursor, updated_at)
        VALUES (?, ?, ?, unixepoch())
        ON CONFLICT(source_key) DO UPDATE SET
            backend = excluded.backend,
            cursor = excluded.cursor,
            updated_at = unixepoch()
        )";

struct JournalCursor {
  std::uint64_t journal_id = 0;
  std::int64_t usn = 0;
  bool operator==(const JournalCursor&) const = default;
};

[[nodiscard]] std::optional<JournalCursor> parse_journal_cursor(std::string_view text);
[[nodiscard]] std::string format_journal_cursor(std::uint64_t journal_id, std::int64_t usn);
[[nodiscard]] db::SqlResult<void> save_journal_cursor(db::ConnectionPool& pool,
                                                      const std::string& source_key,
                                                      const std::string& backend,
                                                      const std::string& cursor);

// True when `path` is `root` or lies below it ("\" or "/" right after it), ASCII letters
// compared without case. Pure.
[[nodiscard]] bool path_within_root(std::string_view path, std::string_view root);

// Paths of records: the parent folder's path (opened by file reference, named by the file
// system, kept in a least-recently-used cache) joined with the record's name; when the parent
// cannot be opened any more, the item's own path; none when neither can be opened.
class PathResolver {
 public:
  PathResolver(platform::JournalVolume& volume, char drive_letter,
               std::size_t capacity = kResolverCapacity);
  [[nodiscard]] std::optional<std::string> resolve(const FileId& file, const FileId& parent,
                                                   std::string_view name);
  // Drops the cached folders at and below `path` (a folder renamed or deleted).
  void forget_at_and_below(std::string_view path);
  std::size_t cached() const { return entries_.size(); }

 private:
  std::optional<std::string> opened_path(const FileId& id);
  std::optional<std::string> folder_path(const FileId& id);

  platform::JournalVolume& volume_;
  char drive_letter_;
  std::size_t capacity_;
  std::list<std::pair<FileId, std::string>> entries_;  // most recently used first
  std::map<FileId, std::list<std::pair<FileId, std::string>>::iterator> index_;
};

// The records of one poll from `start_usn` on: reads as many answers as the journal holds,
// each starting at the USN the previous one named.
class RecordReader {
 public:
  struct Next {
    enum class Kind { Record, Error, End };
    Kind kind = Kind::End;
    UsnRecord record;
    std::string error;
  };
  // Queries the journal again (never creating it) and prepares the first read.
  [[nodiscard]] static std::expected<RecordReader, std::string> open(
      platform::JournalVolume& volume, const platform::ReadJournalRequest& request);
  // Moves keep the answer's bytes where they are, so no copies.
  RecordReader(RecordReader&&) noexcept = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  Next next();
  // Where the next read would start: past every answer read so far.
  std::int64_t read_up_to() const { return request_.start_usn; }

 private:
  RecordReader(platform::JournalVolume& volume, platform::ReadJournalRequest request)
      : volume_(&volume), request_(request) {}
  platform::JournalVolume* volume_;
  platform::ReadJournalRequest request_;
  std::vector<std::uint8_t> answer_bytes_;
  std::optional<UsnAnswer> answer_;
  bool ended_ = false;
  bool last_answer_ = false;
};

// The read request of a poll from `start_usn`.
[[nodiscard]] platform::ReadJournalRequest poll_read_request(std::int64_t start_usn,
                                                             std::uint64_t journal_id);

class JournalReader {
 public:
  explicit JournalReader(ReaderInputs inputs);
  // The start of the thread; false when it is to end (no index, no volume, no journal).
  bool start();
  // One poll; the pause before the next, none when the application is gone.
  std::optional<std::chrono::milliseconds> poll();

  std::int64_t cursor() const { return cursor_; }
  std::uint64_t journal_id() const { return journal_id_; }

 private:
  struct Poll;
  void handle(Poll& poll, const UsnRecord& record);
  void rescan_roots(const shell::App& app, db::ConnectionPool& pool);
  bool history_lost(const platform::UsnJournalData& journal, std::int64_t usn) const;

  ReaderInputs inputs_;
  std::unique_ptr<platform::JournalVolume> volume_;
  std::unique_ptr<PathResolver> resolver_;
  std::int64_t cursor_ = 0;
  std::uint64_t journal_id_ = 0;
  bool rescan_at_first_poll_ = false;
};

// The thread's body: the start, then polls paced by `pacing` until the application is gone or
// the pacing ends the reader.
void run_usn_journal_reader(const ReaderInputs& inputs, ReaderPacing& pacing);

// The index's journal manager with this reader as the body of its threads.
[[nodiscard]] std::shared_ptr<NativeJournalManager> make_native_journal_manager();

}  // namespace diver::files::journal
