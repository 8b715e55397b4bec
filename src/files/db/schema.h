// The schema of files.sqlite and the operation that creates or brings it up to date.
//
// Every step can run again on an existing database: tables and indexes use IF NOT EXISTS,
// column additions whose column exists fail and are ignored, and the two one-off migrations are
// recorded in `app_migrations` so they run once per database.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "files/db/connection_pool.h"

namespace diver::files::db {

inline constexpr std::string_view kDatabaseFileName = "files.sqlite";

extern const std::string_view kBaseBatch;
extern const std::string_view kPhase2Batch;
extern const std::string_view kCreateAppMigrations;

// When the opening checks the file for damage: before anything else, or not at all (the caller
// checks it later, while the index already serves).
enum class DamageCheck { First, Later };

// Creates `folder` (with its parents) and the database file when missing, opens the pool,
// checks that the file is sound and runs the schema steps. The error is the underlying error's
// own text.
[[nodiscard]] SqlResult<std::shared_ptr<ConnectionPool>> open_file_database(
    const std::filesystem::path& folder, PoolOptions options = {},
    DamageCheck check = DamageCheck::First);

// SQLite's quick check of every page; a damaged file fails with code 11 ("database disk image
// is malformed: " and the first problem found), or with the error that reading it gave.
[[nodiscard]] SqlResult<void> check_integrity(ConnectionPool& pool);

// The schema steps alone, on an open pool.
[[nodiscard]] SqlResult<void> apply_schema(ConnectionPool& pool);

}  // namespace diver::files::db
