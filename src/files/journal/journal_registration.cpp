/*
 * Records an index root and decides how its changes are followed. A root on a drive letter gets a
 * source key shared by every root of that drive, and one journal reader is started per key; any
 * other root, or one whose journal cannot be used, is left to the file watcher. The status
 * functions work by source key, so they reach all roots of a volume at once, and the reader uses
 * them too while it runs.
 */
#include "files/journal/journal_registration.h"

#include <fmt/format.h>

#include "files/index/log_targets.h"
#include "logging/log.h"
#include "platform/journal_device.h"
#include "shell/thread.h"

namespace diver::files::journal {

// Gives the letter in upper case, so "d:\x" and "D:\y" lead to the same source key and share a
// reader. A path without a colon in second place, such as "\\server\share", has none.
std::optional<char> drive_letter(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  char c = path[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 'A' && c <= 'Z') return c;
  return std::nullopt;
}

db::SqlResult<void> set_root_backend_status(db::ConnectionPool& pool, const std::string& source_key,
                                            const std::string& active_backend,
                                            const std::optional<std::string>& error) {
  // Without an error, last_error is set to NULL, so a success also removes the message of an
  // earlier failure.
  auto done = pool.execute(
      "UPDATE index_roots SET active_backend = ?, last_error = ?, updated_at = unixepoch() WHERE "
      "source_key = ?",
      {active_backend, error ? db::SqlValue(*error) : db::SqlValue(nullptr), source_key});
  if (!done) return std::unexpected(done.error());
  return {};
}

// No enabled root gives an empty list, not an error. The reader asks again at each poll, so roots
// added or disabled later count without a restart.
db::SqlResult<std::vector<std::string>> find_enabled_root_for_source(
    db::ConnectionPool& pool, const std::string& source_key) {
  std::vector<std::string> paths;
  auto done = pool.query("SELECT path FROM index_roots WHERE source_key = ? AND enabled = 1",
                         {source_key}, [&](db::Statement& row) -> db::SqlResult<void> {
                           paths.push_back(row.column_text(0));
                           return {};
                         });
  if (!done) return std::unexpected(done.error());
  return paths;
}

namespace {

// Starts the volume's reader unless one runs; the outcome is success ("running") or the reason
// the root falls back to the watcher.
std::expected<void, std::string> ensure_reader(const shell::App& app, NativeJournalManager& manager,
                                               const std::string& key,
                                               const std::optional<std::string>& cursor) {
  // The lock is held from the check to the insert, so two roots of one drive registered at the
  // same time cannot start two readers.
  std::lock_guard lock(manager.mutex);
  if (manager.running.contains(key)) return {};
  // The prefix is 9 characters long, so the letter is at index 9 and the key needs at least 10:
  // "ntfs-usn:C" gives C.
  if (key.size() <= 9 || !key.starts_with("ntfs-usn:"))
    return std::unexpected(fmt::format("invalid NTFS source key: {}", key));
  const char letter = key[9];
  // The volume and journal are tried here first, so a failure reaches the caller as a reason and
  // no thread is started for it.
  auto volume = platform::journal_device().open_volume(letter);
  if (!volume) return std::unexpected(volume.error());
  auto journal = (*volume)->query(platform::CreateJournal::No);
  volume->reset();  // the reader opens its own
  if (!journal) return std::unexpected(journal.error());
  ReaderInputs inputs{app.core(), key, cursor, letter};
  // The thread is detached and may outlive this call, so it takes copies of the inputs and of the
  // reader function, not references to the locals or the manager.
  auto thread = shell::spawn_named_thread({.name = fmt::format("ntfs-usn-{}", letter)},
                                          [inputs, reader = manager.reader] {
                                            if (reader) reader(inputs);
                                          });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  // The key is marked only once the thread has started, so after a failure a later registration
  // can try again.
  manager.running.insert(key);
  return {};
}

}  // namespace

// Returns an error only when the database fails. A journal that cannot be used still counts as
// registered, with the reason stored on the roots of the source.
std::expected<void, std::string> register_index_root(const shell::App& app,
                                                     db::ConnectionPool& pool,
                                                     const std::string& root) {
  const auto letter = drive_letter(root);
  const std::optional<std::string> key =
      letter ? std::optional<std::string>(fmt::format("ntfs-usn:{}", *letter)) : std::nullopt;
  // A root such as "C:\Data" prefers the journal and carries the key "ntfs-usn:C"; one without a
  // drive letter gets the watcher's backend and a NULL key.
  const std::string preferred = key ? "ntfs_usn" : "read_directory_changes";
  auto upserted =
      pool.execute(kUpsertIndexRoot,
                   {root, preferred, preferred, key ? db::SqlValue(*key) : db::SqlValue(nullptr)});
  if (!upserted) return std::unexpected(upserted.error());
  if (!key) {
    // The row may still carry the mark of an earlier absence ("offline"); the root is here and
    // served by the watcher again.
    auto live = pool.execute(
        "UPDATE index_roots SET active_backend = ?, updated_at = unixepoch() WHERE path = ?",
        {preferred, root});
    if (!live) return std::unexpected(live.error());
    return {};
  }

  // The cursor is read before the reader starts because it is passed in as an input. It stays
  // empty for a volume that has none, and the reader then begins at the journal's end.
  std::optional<std::string> cursor;
  auto read = pool.query("SELECT cursor FROM journal_cursors WHERE source_key = ?", {*key},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           if (!cursor) cursor = row.column_text(0);
                           return {};
                         });
  if (!read) return std::unexpected(read.error());

  auto manager = app.try_state<NativeJournalManager>();
  auto outcome = manager ? ensure_reader(app, *manager, *key, cursor)
                         : std::expected<void, std::string>(std::unexpected(
                               std::string("poisoned lock: another task failed inside")));
  if (outcome) {
    if (auto status = set_root_backend_status(pool, *key, preferred + " + notify", std::nullopt);
        !status)
      return std::unexpected(status.error());
    return {};
  }
  // The status goes to every root with this key, not only the one being registered, since they
  // depend on the same journal.
  if (auto status = set_root_backend_status(pool, *key, "notify", outcome.error()); !status)
    return std::unexpected(status.error());
  log::info(kJournalTarget, "native journal unavailable for {}, using the file watcher: {}", root,
            outcome.error());
  return {};
}

}  // namespace diver::files::journal
