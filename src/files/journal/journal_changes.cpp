/*
 * Turns the changes collected by one poll into database writes. The public function opens a
 * transaction for each change and passes its connection to a dispatcher, which upserts, deletes or
 * moves rows. A write looks at the disk when it is applied, not when its record was made, so an
 * item that has vanished since then ends as a deletion.
 */
#include "files/journal/journal_changes.h"

#include "files/index/file_system.h"
#include "files/watcher/index_writers.h"

namespace diver::files::journal {

namespace {

using index::PathStyle;
using watcher::is_excluded_index_path;

db::SqlResult<std::uint64_t> write_path(db::Connection& connection, const std::string& source_key,
                                        const JournalChange& change) {
  if (is_excluded_index_path(change.path, PathStyle::Windows)) return 0;
  auto metadata = index::file_system().metadata(change.path, index::FollowLinks::Yes);
  // The item is no longer there: what the index holds of it goes.
  if (!metadata) return watcher::delete_subtree_on(connection, change.path, PathStyle::Windows);
  watcher::IndexColumns c = watcher::columns_for(change.path, *metadata);
  // The name is cut here at either Windows separator and replaces the one from columns_for, so
  // "C:\Data\x.txt" is stored under the name x.txt.
  c.name = windows_final_component(change.path);
  return connection.execute(watcher::kJournalUpsert, {c.path, c.name, c.size, c.last_modified,
                                                      std::int64_t{c.is_directory ? 1 : 0},
                                                      c.added_at, source_key, change.file_id});
}

db::SqlResult<std::uint64_t> rename_path(db::Connection& connection, const JournalChange& change) {
  // The comparison is exact, so a rename that changes only case, as from a.txt to A.txt, still
  // goes on to move the row.
  if (change.old_path == change.path) return 0;
  // Rows never move into a tree the index leaves out.
  if (is_excluded_index_path(change.path, PathStyle::Windows))
    return watcher::delete_subtree_on(connection, change.old_path, PathStyle::Windows);
  bool target_has_row = false;
  auto looked = connection.prepare("SELECT 1 FROM files WHERE path = ?");
  if (!looked) return std::unexpected(looked.error());
  if (auto bound = (*looked)->bind_text(1, change.path); !bound)
    return std::unexpected(bound.error());
  auto row = (*looked)->step();
  if (!row) return std::unexpected(row.error());
  // step() tells whether a row was found. The reset below ends the lookup before the same
  // connection starts to move rows.
  target_has_row = *row;
  (*looked)->reset();
  if (target_has_row)
    return watcher::move_onto_row_on(connection, change.old_path, change.path, PathStyle::Windows);
  return watcher::rename_subtree_on(connection, change.old_path, change.path, PathStyle::Windows);
}

db::SqlResult<std::uint64_t> apply_one(db::Connection& connection, const std::string& source_key,
                                       const JournalChange& change) {
  switch (change.kind) {
    case JournalChange::Kind::Write:
      return write_path(connection, source_key, change);
    case JournalChange::Kind::Delete:
      return watcher::delete_subtree_on(connection, change.path, PathStyle::Windows);
    case JournalChange::Kind::Rename:
      return rename_path(connection, change);
  }
  return 0;
}

}  // namespace

bool apply_journal_changes(db::ConnectionPool& pool, const std::string& source_key,
                           const std::vector<JournalChange>& changes) {
  bool wrote = false;
  for (const JournalChange& change : changes) {
    auto transaction = db::Transaction::begin(pool);
    if (!transaction) continue;
    auto done = apply_one(transaction->connection(), source_key, change);
    // This tests for an error, not for a count: a change that touched 0 rows, such as a write to
    // an excluded path, is still committed.
    if (!done) continue;  // rolled back; the reader drops a failed write
    if (!transaction->commit()) continue;
    // A rename alone says nothing new: the write of its new path that follows does.
    if (change.kind != JournalChange::Kind::Rename) wrote = true;
  }
  return wrote;
}

// Cuts after the last separator of either kind, so "C:\a/b.txt" gives b.txt. Text without a
// separator comes back whole, and text that ends in one gives an empty name.
std::string windows_final_component(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace diver::files::journal
