// The writers of the `files` table: which trees stay out of the index, how a path and its
// metadata become a row, and the statements every source of changes writes through (the scan,
// the watcher, the journal reader), so a path gives the same row whichever source saw it.
//
// Paths are stored as their source reports them. Subtree statements match the path itself and
// everything below it by exact text; below means after a "/" on this machine (and after "\" or
// "/" for Windows path text), matched as a byte-wise range so that the path index answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/db/connection_pool.h"
#include "files/index/file_system.h"
#include "files/index/path_key.h"

namespace diver::files::watcher {

using index::PathStyle;

// True when one component of `path` is an excluded name (node_modules, .git, …), ASCII letters
// compared without case. Pure.
[[nodiscard]] bool is_excluded_index_path(std::string_view path,
                                          PathStyle style = index::kNativePathStyle);

// The six stored columns of a row without source columns.
struct IndexColumns {
  std::string path;
  std::string name;
  std::int64_t size = 0;
  std::int64_t last_modified = 0;
  bool is_directory = false;
  std::int64_t added_at = 0;
};

// The final component of `path` (empty when it has none, e.g. "/" or a path ending in "..").
[[nodiscard]] std::string final_component(std::string_view path);
[[nodiscard]] IndexColumns columns_for(std::string path, const index::FileMetadata& metadata);

extern const std::string_view kPlainUpsert;
extern const std::string_view kJournalUpsert;

// The plain upsert on a given connection (the scan's transaction); rows changed.
[[nodiscard]] db::SqlResult<std::uint64_t> upsert_plain(db::Connection& connection,
                                                        const IndexColumns& columns);

// Upserts the row of `path` with both source columns; 0 rows without a statement when the
// path is excluded or its metadata (links followed) cannot be read.
[[nodiscard]] db::SqlResult<std::uint64_t> upsert_journal_file(
    db::ConnectionPool& pool, const std::string& path, const std::string& source_key,
    const std::optional<std::string>& source_file_id);

// Moves the row of `old_path` and every row below it to `new_path`; only `path` changes.
[[nodiscard]] db::SqlResult<std::uint64_t> rename_indexed_subtree(
    db::ConnectionPool& pool, const std::string& old_path, const std::string& new_path,
    PathStyle style = index::kNativePathStyle);

// Deletes the row of `path` and every row below it (links go through the cascades).
[[nodiscard]] db::SqlResult<std::uint64_t> delete_indexed_subtree(
    db::ConnectionPool& pool, const std::string& path, PathStyle style = index::kNativePathStyle);

// The subtree statements on a given connection (a writer's transaction).
[[nodiscard]] db::SqlResult<std::uint64_t> rename_subtree_on(
    db::Connection& connection, const std::string& old_path, const std::string& new_path,
    PathStyle style = index::kNativePathStyle);
[[nodiscard]] db::SqlResult<std::uint64_t> delete_subtree_on(
    db::Connection& connection, const std::string& path, PathStyle style = index::kNativePathStyle);

// A rename onto a path that already has a row (an editor's atomic save, a staged write): the
// target's row stays, with its id and therefore its tag and project links; the source's own row
// goes, the rows below the source move below the target, and rows that were below the target
// go. The caller refreshes the target's row from the disk. Rows changed.
[[nodiscard]] db::SqlResult<std::uint64_t> move_onto_row_on(
    db::Connection& connection, const std::string& old_path, const std::string& new_path,
    PathStyle style = index::kNativePathStyle);

// The texts of the subtree statements (their query plans are checked by the tests).
[[nodiscard]] std::string rename_subtree_sql(PathStyle style = index::kNativePathStyle);
[[nodiscard]] std::string delete_subtree_sql(PathStyle style = index::kNativePathStyle);

}  // namespace diver::files::watcher
