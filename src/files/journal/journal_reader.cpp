/*
 * Follows the change journal of one volume and turns its records into index changes. Each poll
 * reads answers from the cursor on, resolves records to paths through a cache of folder paths and
 * collects the changes within the enabled roots; they are applied and the cursor saved once
 * reading has ended. A rename waits under its file reference for its second record and becomes a
 * move, or a deletion if that record does not come. If the stored position is unusable, reading
 * resumes at the journal's next USN and the roots are rescanned. start() must succeed before
 * poll() is called.
 */
#include "files/journal/journal_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "files/db/file_database.h"
#include "files/index/file_system.h"
#include "files/index/log_targets.h"
#include "files/index/root_scan.h"
#include "files/journal/journal_registration.h"
#include "files/watcher/file_watcher.h"
#include "logging/log.h"
#include "shell/app.h"

namespace diver::files::journal {

namespace {

// Empty text is refused here, because std::all_of would accept it; a cursor such as "12:" fails
// through this.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string& folder, std::string_view name) {
  if (!folder.empty() && is_separator(folder.back())) return folder + std::string(name);
  return folder + "\\" + std::string(name);
}

// Stays at the largest value instead of adding one, since signed overflow is undefined.
std::int64_t usn_after(std::int64_t usn) {
  return usn == std::numeric_limits<std::int64_t>::max() ? usn : usn + 1;
}

// Runs `job` on the index's writer thread, in order with the watcher's writes.
void in_order(const shell::App& app, const std::function<void()>& job) {
  if (auto state = app.try_state<FileWatcher>())
    watcher::run_in_order_with_watcher(*state, job);
  else
    job();
}

}  // namespace

// Reads the form "<id>:<usn>" strictly: "12:345" gives id 12 and USN 345, while a missing colon,
// an empty half, a stray character or a number out of range gives none. Callers treat none like a
// position the journal no longer holds.
std::optional<JournalCursor> parse_journal_cursor(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view id_text = text.substr(0, colon);
  std::string_view usn_text = text.substr(colon + 1);
  // std::from_chars does not accept a leading plus, so it is taken off first. A minus before the
  // id stays and fails the digit check, as the id is unsigned.
  if (!id_text.empty() && id_text.front() == '+') id_text.remove_prefix(1);
  bool negative = false;
  if (!usn_text.empty() && (usn_text.front() == '+' || usn_text.front() == '-')) {
    negative = usn_text.front() == '-';
    usn_text.remove_prefix(1);
  }
  if (!all_digits(id_text) || !all_digits(usn_text)) return std::nullopt;
  JournalCursor cursor;
  auto id_end = id_text.data() + id_text.size();
  if (auto [at, error] = std::from_chars(id_text.data(), id_end, cursor.journal_id);
      error != std::errc() || at != id_end)
    return std::nullopt;
  // The minus goes back on before parsing, so the most negative value is read without overflow;
  // negating a parsed positive number could not reach it.
  const std::string usn_digits = (negative ? "-" : "") + std::string(usn_text);
  auto usn_end = usn_digits.data() + usn_digits.size();
  if (auto [at, error] = std::from_chars(usn_digits.data(), usn_end, cursor.usn);
      error != std::errc() || at != usn_end)
    return std::nullopt;
  return cursor;
}

std::string format_journal_cursor(std::uint64_t journal_id, std::int64_t usn) {
  return fmt::format("{}:{}", journal_id, usn);
}

db::SqlResult<void> save_journal_cursor(db::ConnectionPool& pool, const std::string& source_key,
                                        const std::string& backend, const std::string& cursor) {
  // Both statements share one transaction, so the cursor and the roots' event time change together
  // or not at all. The second statement also clears last_error on every root of the source.
  auto transaction = db::Transaction::begin(pool);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto saved =
          transaction->connection().execute(kSaveCursorUpsert, {source_key, backend, cursor});
      !saved)
    return std::unexpected(saved.error());
  if (auto noted = transaction->connection().execute(
          "UPDATE index_roots SET last_event_at = unixepoch(), last_error = NULL, updated_at = "
          "unixepoch() WHERE source_key = ?",
          {source_key});
      !noted)
    return std::unexpected(noted.error());
  return transaction->commit();
}

bool path_within_root(std::string_view path, std::string_view root) {
  if (path.size() < root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i)
    if (ascii_lower(path[i]) != ascii_lower(root[i])) return false;
  // The character after the prefix must be a separator, or a sibling would match: "C:\Database"
  // starts with "C:\Data", but the next character is b, so it is outside.
  return path.size() == root.size() || is_separator(path[root.size()]);
}

// --- PathResolver ---

PathResolver::PathResolver(platform::JournalVolume& volume, char drive_letter, std::size_t capacity)
    : volume_(volume), drive_letter_(drive_letter), capacity_(capacity) {}

// The name from the opened item carries no drive, so the letter and, if needed, a separator are
// put in front: "\Data\x" on drive C becomes "C:\Data\x".
std::optional<std::string> PathResolver::opened_path(const FileId& id) {
  auto item = volume_.open_by_id(id);
  if (!item) return std::nullopt;
  auto name = (*item)->name();
  if (!name) return std::nullopt;
  std::string path = fmt::format("{}:", drive_letter_);
  if (name->empty() || !is_separator(name->front())) path += "\\";
  return path + *name;
}

// Looks up a folder in the cache and opens it by reference only on a miss. A failed open is not
// cached, so the next record with that parent tries again.
std::optional<std::string> PathResolver::folder_path(const FileId& id) {
  if (auto cached = index_.find(id); cached != index_.end()) {
    // splice moves the node to the front without invalidating its iterator, so the entry in index_
    // stays right.
    entries_.splice(entries_.begin(), entries_, cached->second);
    return cached->second->second;
  }
  auto path = opened_path(id);
  if (!path) return std::nullopt;
  entries_.emplace_front(id, *path);
  index_[id] = entries_.begin();
  // The map entry goes first because its key is read from the list node that is dropped next. At a
  // capacity of 4096, the 4097th folder pushes out the one unused for longest.
  if (entries_.size() > capacity_) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  return path;
}

std::optional<std::string> PathResolver::resolve(const FileId& file, const FileId& parent,
                                                 std::string_view name) {
  // Joining the parent with the record's name keeps the name as the record has it. Opening the
  // file itself would give its present name, which for an old-name record is already the new one.
  if (auto folder = folder_path(parent)) return join(*folder, name);
  return opened_path(file);
}

// Cached paths below a moved or deleted folder are wrong as well, so the whole list is searched,
// not just the folder's own entry. Each map entry is erased before the list node that holds its
// key.
void PathResolver::forget_at_and_below(std::string_view path) {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (path_within_root(entry->second, path)) {
      index_.erase(entry->first);
      entry = entries_.erase(entry);
    } else {
      ++entry;
    }
  }
}

// --- RecordReader ---

platform::ReadJournalRequest poll_read_request(std::int64_t start_usn, std::uint64_t journal_id) {
  platform::ReadJournalRequest request;
  request.start_usn = start_usn;
  request.reason_mask = 0xFFFFFFFF;
  // Every record, not only close records: only so does a rename's old name arrive on its own,
  // ahead of the new one.
  request.return_only_on_close = 0;
  // With no timeout and no bytes to wait for, a read at the end of the journal returns at once,
  // and the waiting is left to the pause between polls.
  request.timeout = 0;
  request.bytes_to_wait_for = 0;
  request.journal_id = journal_id;
  request.min_major_version = 2;
  request.max_major_version = 3;
  request.buffer_size = 65536;
  return request;
}

std::expected<RecordReader, std::string> RecordReader::open(
    platform::JournalVolume& volume, const platform::ReadJournalRequest& request) {
  // A journal that is gone stays gone: the index never creates one on the user's volume.
  auto journal = volume.query(platform::CreateJournal::No);
  if (!journal) return std::unexpected(journal.error());
  return RecordReader(volume, request);
}

// Hands out one record or error per call and fetches the next answer when the current one is used
// up. After a failed read or an incomplete answer ended_ is set, so a caller that carries on after
// an error gets End on its next call.
RecordReader::Next RecordReader::next() {
  while (true) {
    // Records of the current answer come before the end flags are checked, so the last answer is
    // still handed out in full.
    if (answer_ && answer_->has_more()) {
      RecordStep step = answer_->next();
      if (step.outcome == RecordStep::Outcome::Record)
        return {Next::Kind::Record, std::move(step.record), {}};
      return {Next::Kind::Error, {}, std::move(step.reason)};
    }
    if (ended_ || last_answer_) return {};
    auto read = volume_->read(request_);
    if (!read) {
      // Never the same failing request twice in one poll.
      ended_ = true;
      if (read.error().kind == platform::ReadFailure::Kind::EndOfJournal) return {};
      log::warn(kUsnReadTarget, "Error reading USN data: {}", read.error().text);
      return {Next::Kind::Error, {}, read.error().text};
    }
    answer_bytes_ = std::move(*read);
    // The decoder is rebuilt after the new bytes are in place, because it reads from answer_bytes_
    // rather than from a copy.
    answer_.emplace(answer_bytes_);
    if (!answer_->complete()) {
      ended_ = true;
      return {Next::Kind::Error,
              {},
              fmt::format("the journal's answer of {} bytes does not name its next USN",
                          answer_bytes_.size())};
    }
    // A read from 100 whose answer names 180 makes the next one start at 180. An answer that names
    // 100 again would be read forever, so its records are handed out and the poll ends there.
    const bool progress = answer_->next_usn() > request_.start_usn;
    if (progress) request_.start_usn = answer_->next_usn();
    if (!answer_->has_more()) {
      ended_ = true;
      return {};
    }
    // An answer that does not move on is the last one of this poll.
    if (!progress) last_answer_ = true;
  }
}

// --- JournalReader ---

struct JournalReader::Poll {
  std::vector<std::string> roots;
  std::int64_t next = 0;
  // Old paths of renames whose new-name record has not been read yet, by file reference.
  std::map<FileId, std::string> pending_old_names;
  std::vector<JournalChange> changes;

  void add(JournalChange change) {
    // Only a write equal to the change just before it is dropped. One further back stays, since a
    // delete or rename in between may have altered the row.
    if (change.kind == JournalChange::Kind::Write && !changes.empty() && changes.back() == change)
      return;  // a close record after the change it closes
    changes.push_back(std::move(change));
  }
};

JournalReader::JournalReader(ReaderInputs inputs) : inputs_(std::move(inputs)) {}

bool JournalReader::history_lost(const platform::UsnJournalData& journal, std::int64_t usn) const {
  // Below the first USN the records were purged: reading there fails, so that is lost too.
  return usn < journal.lowest_valid_usn || usn < journal.first_usn;
}

void JournalReader::rescan_roots(const shell::App& app, db::ConnectionPool& pool) {
  // On a failed lookup nothing is scanned.
  auto roots = find_enabled_root_for_source(pool, inputs_.source_key);
  if (!roots) {
    log::warn(kJournalTarget, "NTFS journal rescan of {} failed: {}", inputs_.drive_letter,
              roots.error());
    return;
  }
  bool scanned = false;
  // The reader's own thread knows no stop: the scans take the runtime's.
  const std::stop_token stop = app.runtime().stop_token();
  for (const std::string& root : *roots) {
    if (stop.stop_requested()) return;
    std::expected<index::ScanCounts, std::string> done = index::ScanCounts{};
    // The job fills `done` by reference and it is read right after, so in_order must not return
    // before the job has run.
    in_order(app, [&] { done = index::sync_index_root(pool, root, {.stop = stop}); });
    if (!done && stop.stop_requested()) return;
    if (done)
      scanned = true;
    else
      log::warn(kJournalTarget, "NTFS journal rescan of {} failed: {}", root, done.error());
  }
  if (scanned) watcher::emit_file_change(app);
}

// Picks the starting position and records it. Each early return leaves the volume's roots to the
// watcher or finds the application gone, and the thread then ends without polling.
bool JournalReader::start() {
  auto core = inputs_.app.lock();
  if (!core) return false;
  shell::App app(core);
  auto database = app.try_state<FileDatabase>();
  if (!database || !database->pool) return false;
  db::ConnectionPool& pool = *database->pool;
  const std::string& key = inputs_.source_key;

  auto volume = platform::journal_device().open_volume(inputs_.drive_letter);
  if (!volume) {
    (void)set_root_backend_status(
        pool, key, "notify",
        fmt::format("NTFS USN unavailable (using notify): {}", volume.error()));
    return false;
  }
  volume_ = std::move(*volume);
  auto journal = volume_->query(platform::CreateJournal::No);
  if (!journal) {
    (void)set_root_backend_status(
        pool, key, "notify",
        fmt::format("NTFS USN journal is not accessible (using notify): {}", journal.error()));
    return false;
  }
  // The stored text "7:500" is used if the journal's id is still 7 and its history reaches back to
  // 500. Otherwise reading starts at the journal's next USN, which was taken before any rescan, so
  // changes made while the scan runs are read by the first poll.
  std::optional<JournalCursor> stored;
  if (inputs_.stored_cursor) stored = parse_journal_cursor(*inputs_.stored_cursor);
  const bool usable =
      stored && stored->journal_id == journal->journal_id && !history_lost(*journal, stored->usn);
  cursor_ = usable ? stored->usn : journal->next_usn;
  journal_id_ = journal->journal_id;
  // The resolver keeps a reference to the volume, so volume_ must be set first and not replaced
  // while the resolver lives.
  resolver_ = std::make_unique<PathResolver>(*volume_, inputs_.drive_letter);
  (void)save_journal_cursor(pool, key, "ntfs_usn", format_journal_cursor(journal_id_, cursor_));
  (void)set_root_backend_status(pool, key, "ntfs_usn + notify", std::nullopt);
  // The changes since a cursor the journal no longer holds are lost: scan again in full.
  if (inputs_.stored_cursor && !usable) rescan_roots(app, pool);
  return true;
}

// Turns one record into changes. The position moves first, so a record that is skipped, because
// its path cannot be resolved or lies outside the roots, is not read again.
void JournalReader::handle(Poll& poll, const UsnRecord& record) {
  poll.next = std::max(poll.next, usn_after(record.usn));
  auto path = resolver_->resolve(record.file, record.parent, record.name);
  if (!path) return;
  if (std::none_of(poll.roots.begin(), poll.roots.end(),
                   [&](const std::string& root) { return path_within_root(*path, root); }))
    return;
  const bool directory = (record.attributes & kAttributeDirectory) != 0;

  // The new-name bit decides: a record with both bits carries the new name.
  if (record.reason & kReasonRenameNewName) {
    auto pending = poll.pending_old_names.find(record.file);
    // Without a pending old name the item came from outside the roots, or an earlier record
    // already completed the pair; the write below is then enough.
    if (pending != poll.pending_old_names.end()) {
      const std::string old_path = std::move(pending->second);
      poll.pending_old_names.erase(pending);
      if (directory) resolver_->forget_at_and_below(old_path);
      // Earlier writes at or below the old path are done after the move, at the new path:
      // before it they would find nothing there and drop the rows the move is to carry.
      std::vector<JournalChange> moved;
      std::erase_if(poll.changes, [&](const JournalChange& change) {
        if (change.kind != JournalChange::Kind::Write || !path_within_root(change.path, old_path))
          return false;
        moved.push_back(change);
        // The part after the old path is kept: for a move from "C:\a" to "C:\b", a write to
        // "C:\a\x.txt" becomes one to "C:\b\x.txt".
        moved.back().path = *path + change.path.substr(old_path.size());
        return true;
      });
      poll.add({JournalChange::Kind::Rename, *path, old_path, {}});
      for (JournalChange& change : moved) poll.add(std::move(change));
    }
  } else if (record.reason & kReasonRenameOldName) {
    // Nothing is written for the old name yet; the new-name record or the end of the poll decides
    // between a move and a deletion.
    poll.pending_old_names[record.file] = *path;
    return;
  }

  // A record that also carries the delete bit is a deletion whatever else it reports. After a
  // completed rename this branch still runs, so the move is followed by a write or delete of the
  // new path.
  if (record.reason & kReasonFileDelete) {
    if (directory) resolver_->forget_at_and_below(*path);
    poll.add({JournalChange::Kind::Delete, *path, {}, {}});
  } else {
    poll.add({JournalChange::Kind::Write, *path, {}, file_id_decimal(record.file)});
  }
}

std::optional<std::chrono::milliseconds> JournalReader::poll() {
  // The application is held only for the length of one poll, so it can go away during the pause;
  // the next poll then returns none and the thread ends.
  auto core = inputs_.app.lock();
  if (!core) return std::nullopt;
  shell::App app(core);
  auto database = app.try_state<FileDatabase>();
  if (!database || !database->pool) return std::nullopt;
  db::ConnectionPool& pool = *database->pool;
  const std::string& key = inputs_.source_key;

  auto roots = find_enabled_root_for_source(pool, key);
  // The cursor has not moved yet, so the same records are read after the pause.
  if (!roots) return kRootsRetryPause;
  auto journal = volume_->query(platform::CreateJournal::No);
  if (!journal) {
    (void)set_root_backend_status(
        pool, key, "notify",
        fmt::format("NTFS USN read failed (notify remains active): {}", journal.error()));
    return kQueryRetryPause;
  }

  Poll poll;
  poll.roots = std::move(*roots);
  poll.next = cursor_;
  bool reset = false;
  // The new position and id are taken before the rescan, so changes made during the scan are still
  // read from the journal afterwards.
  if (journal->journal_id != journal_id_ || history_lost(*journal, cursor_)) {
    reset = true;
    poll.next = journal->next_usn;
    (void)set_root_backend_status(pool, key, "ntfs_usn + notify",
                                  std::string(kJournalResetMessage));
    journal_id_ = journal->journal_id;
    rescan_roots(app, pool);
  }

  auto reader = RecordReader::open(*volume_, poll_read_request(poll.next, journal_id_));
  if (!reader) {
    log::warn(kJournalTarget, "NTFS USN iterator failed for {}: {}", inputs_.drive_letter,
              reader.error());
    // Keeps the position chosen after a reset, so the next poll does not find the history lost
    // again and repeat the scan.
    cursor_ = poll.next;
    return kIteratorRetryPause;
  }
  while (true) {
    RecordReader::Next next = reader->next();
    if (next.kind == RecordReader::Next::Kind::End) break;
    if (next.kind == RecordReader::Next::Kind::Error) {
      log::warn(kJournalTarget, "invalid NTFS USN record on {}: {}", inputs_.drive_letter,
                next.error);
      continue;
    }
    handle(poll, next.record);
  }
  // Past every answer read, also past records that could not be decoded.
  poll.next = std::max(poll.next, reader->read_up_to());
  // Renamed or moved to where this poll did not see the new name: gone from the roots.
  for (auto& [file, old_path] : poll.pending_old_names)
    poll.changes.push_back({JournalChange::Kind::Delete, old_path, {}, {}});

  bool changed = false;
  // Changes are applied before the cursor is saved, so if the process ends in between, records are
  // read again rather than missed.
  if (!poll.changes.empty())
    in_order(app, [&] { changed = apply_journal_changes(pool, key, poll.changes); });
  // An idle poll writes nothing. After a reset the cursor is saved even if the number is the same,
  // because the journal id in it may differ.
  if (poll.next != cursor_ || reset)
    (void)save_journal_cursor(pool, key, "ntfs_usn", format_journal_cursor(journal_id_, poll.next));
  if (changed) watcher::emit_file_change(app);
  cursor_ = poll.next;
  return kPollPause;
}

void run_usn_journal_reader(const ReaderInputs& inputs, ReaderPacing& pacing) {
  JournalReader reader(inputs);
  if (!reader.start()) return;
  while (true) {
    auto pause = reader.poll();
    if (!pause || !pacing.pause(*pause)) return;
  }
}

// The lambda copies the manager's `stop` handle and not the manager, which itself holds this
// function; a shared pointer back to it would keep both alive for good.
std::shared_ptr<NativeJournalManager> make_native_journal_manager() {
  auto manager = std::make_shared<NativeJournalManager>();
  manager->reader = [stop = manager->stop](const ReaderInputs& inputs) {
    run_usn_journal_reader(inputs, *stop);
  };
  return manager;
}

}  // namespace diver::files::journal
