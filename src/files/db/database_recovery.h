// Renewing a damaged files.sqlite.
//
// The index is a cache of the file system: when its file turns out damaged (not a database, a
// malformed page, a folder in its place), it is moved aside, kept for inspection, and a fresh
// index is made, which the restore of the roots fills again. A damaged file must never keep the
// file manager shut.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/db/connection_pool.h"
#include "files/db/schema.h"

namespace diver::files::db {

// Why the database at `file` counts as damaged after opening it failed with `error` (the SQL
// layer's text): a corrupt page or a file that is no database (codes 11 and 26), or an entry
// in its place that is no regular file. None for every other failure (a locked file, a folder
// without write access), which renewing would not mend.
[[nodiscard]] std::optional<std::string> damage_reason(const std::filesystem::path& file,
                                                       std::string_view error);

// Moves `file` and its "-wal" and "-shm" companions to "<file>.corrupt-<unix time>" (and that
// name with "-wal", "-shm"), or with "-<n>" after the time when a name is taken; never replaces
// anything. The companions go first: a log left beside a new database would be replayed into
// it. The new path of `file`, or the system's error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> move_damaged_aside(
    const std::filesystem::path& file, std::int64_t unix_time);

// `open_file_database`; when the file turns out damaged, it is moved aside (logged at Error
// with the reason and the new name) and a new database is opened in its place, once. A failure
// that is no damage, or a damaged file that cannot be moved, gives the first error unchanged.
// With `DamageCheck::Later` only damage that keeps the file from opening is seen here; the
// rest is for `check_renewing_damage`.
[[nodiscard]] SqlResult<std::shared_ptr<ConnectionPool>> open_file_database_renewing_damage(
    const std::filesystem::path& folder, PoolOptions options = {},
    const std::function<std::int64_t()>& unix_now = {}, DamageCheck check = DamageCheck::First);

// The damage check of an index in `folder` opened with `DamageCheck::Later`, run while `pool`
// serves. Damage found: the file is moved aside (logged at Error as at opening) once every
// connection of the pool has closed, and the pool goes on with a new database in its place;
// true then. A damaged file that cannot be moved stays in use (logged at Error). The check's
// own failure, when it is no damage.
[[nodiscard]] SqlResult<bool> check_renewing_damage(
    ConnectionPool& pool, const std::filesystem::path& folder,
    const std::function<std::int64_t()>& unix_now = {});

}  // namespace diver::files::db
