/*
 * Opens the index database and brings its schema up to date. open_file_database makes the folder
 * and an empty file where needed, opens the pool, checks the file if asked, and then hands over to
 * apply_schema. That runs at each opening, so its steps must bear repetition: they create only
 * what is absent, may fail harmlessly, or are guarded by a marker row in app_migrations. Damage is
 * reported as error text with the SQLITE_CORRUPT code, the form from which callers recognise it.
 */
#include "files/db/schema.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <stop_token>
#include <system_error>

#include "files/search/file_search_schema.h"
#include "shell/runtime.h"

namespace diver::files::db {

// An existing table is left as it is by IF NOT EXISTS, so a column added to this text reaches new
// files only; existing files need an ALTER step in apply_schema as well. The cascades act only on
// connections that have foreign keys switched on, which in SQLite is a setting of each connection.
const std::string_view kBaseBatch = R"(-- Files table: Stores metadata about files
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    hash TEXT, -- SHA256 or similar for content identification
    size INTEGER NOT NULL,
    last_modified INTEGER NOT NULL, -- Unix timestamp
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- Projects table: Groups files logically
CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    description TEXT,
    color TEXT DEFAULT '#808080', -- Hex color code
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- Tags table: Simple labels
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    color TEXT DEFAULT '#3b82f6', -- Blue default
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- Many-to-Many: Files <-> Projects
CREATE TABLE IF NOT EXISTS file_projects (
    file_id INTEGER NOT NULL,
    project_id INTEGER NOT NULL,
    pos_x INTEGER DEFAULT 0,
    pos_y INTEGER DEFAULT 0,
    PRIMARY KEY (file_id, project_id),
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);

-- Many-to-Many: Files <-> Tags
CREATE TABLE IF NOT EXISTS file_tags (
    file_id INTEGER NOT NULL,
    tag_id INTEGER NOT NULL,
    PRIMARY KEY (file_id, tag_id),
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE,
    FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE
);

-- Indexes for performance
CREATE INDEX IF NOT EXISTS idx_files_path ON files(path);
CREATE INDEX IF NOT EXISTS idx_file_projects_project ON file_projects(project_id);
CREATE INDEX IF NOT EXISTS idx_file_tags_tag ON file_tags(tag_id);
)";

// journal_cursors holds at most one cursor per source_key, while several roots may share a
// source_key, which is why index_roots has an index on it. The default fills updated_at on insert
// only; an UPDATE has to set it itself.
const std::string_view kPhase2Batch =
    R"(-- Phase 2: persist indexed roots and durable native-journal cursors.
CREATE TABLE IF NOT EXISTS index_roots (
    path TEXT PRIMARY KEY,
    preferred_backend TEXT NOT NULL,
    active_backend TEXT NOT NULL DEFAULT 'notify',
    source_key TEXT,
    enabled INTEGER NOT NULL DEFAULT 1,
    last_scan_at INTEGER,
    last_event_at INTEGER,
    last_error TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_index_roots_source
    ON index_roots(source_key, enabled);

CREATE TABLE IF NOT EXISTS journal_cursors (
    source_key TEXT PRIMARY KEY,
    backend TEXT NOT NULL,
    cursor TEXT NOT NULL,
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
)";

// One row marks one finished migration. The version is the primary key, so inserting a marker
// twice fails; look it up first.
const std::string_view kCreateAppMigrations = R"(
        CREATE TABLE IF NOT EXISTS app_migrations (
            version TEXT PRIMARY KEY,
            applied_at INTEGER NOT NULL DEFAULT (unixepoch())
        )
        )";

namespace {

// Ignore is for steps whose failure is expected, above all ADD COLUMN, for which SQLite has no IF
// NOT EXISTS.
enum class OnFailure { Fatal, Ignore };

struct Step {
  std::string_view sql;
  OnFailure on_failure;
};

// The row's content doesn't matter, only that there is one. A failed query is an error and not
// false, or else a read failure would start the migration again.
SqlResult<bool> migration_applied(ConnectionPool& pool, std::string_view select) {
  bool found = false;
  auto queried = pool.query(select, {}, [&](Statement&) -> SqlResult<void> {
    found = true;
    return {};
  });
  if (!queried) return std::unexpected(queried.error());
  return found;
}

}  // namespace

SqlResult<void> check_integrity(ConnectionPool& pool) {
  // Held until the function returns. The stop callback is declared later and so destroyed earlier,
  // which means that it can't interrupt a connection already given back.
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  sqlite3* handle = (*connection)->handle();
  // The check reads the whole file in one statement; at the program's end it is cut short
  // instead of holding the exit (the next opening checks again). An interrupt that comes after
  // the statement has ended has no effect on this connection.
  const std::stop_token stop = shell::current_stop_token();
  std::stop_callback interrupt(stop, [handle] { sqlite3_interrupt(handle); });
  // When the stop came before the callback was registered, the callback ran at once, with no
  // statement to interrupt; without this test the full check would still run. The interrupt code
  // is not a damage code, so check_renewing_damage passes it on and moves nothing.
  if (stop.stop_requested()) {
    return std::unexpected(sql_error_text(SQLITE_INTERRUPT, "interrupted"));
  }
  std::string first;
  // A sound file gives the single row "ok", a damaged one a row for each problem. The first is
  // kept for the message and the rest are skipped.
  auto checked =
      (*connection)->query("PRAGMA quick_check", {}, [&](Statement& row) -> SqlResult<void> {
        if (first.empty()) first = row.column_text(0);
        return {};
      });
  // SQLite's own error keeps its code here, for example SQLITE_NOTADB for a file that is no
  // database.
  if (!checked) return checked;
  if (first == "ok") return {};
  // quick_check reports problems as ordinary rows, so the statement succeeds; the corrupt code is
  // put in here to let damage_reason see them. No row at all also ends here.
  return std::unexpected(
      sql_error_text(SQLITE_CORRUPT, fmt::format("database disk image is malformed: {}", first)));
}

SqlResult<void> apply_schema(ConnectionPool& pool) {
  // The order matters: the page size before the first write, tables before the ALTERs on them, and
  // added columns before the indexes that use them. idx_files_source_id leaves out rows without a
  // source_file_id, so many such rows may share a source_key.
  const Step steps[] = {
      // Takes effect only in a file that is still empty. Larger pages than SQLite's 4 KiB halve
      // the page writes, reads and tree levels of a large index (a full scan writes it whole).
      {"PRAGMA page_size = 16384", OnFailure::Ignore},
      {"PRAGMA journal_mode = WAL", OnFailure::Fatal},
      {"PRAGMA synchronous = NORMAL", OnFailure::Fatal},
      {kBaseBatch, OnFailure::Fatal},
      {"ALTER TABLE file_projects ADD COLUMN pos_x INTEGER DEFAULT 0", OnFailure::Ignore},
      {"ALTER TABLE file_projects ADD COLUMN pos_y INTEGER DEFAULT 0", OnFailure::Ignore},
      {"ALTER TABLE files ADD COLUMN is_directory BOOLEAN DEFAULT 0", OnFailure::Ignore},
      {"ALTER TABLE files ADD COLUMN source_key TEXT", OnFailure::Ignore},
      {"ALTER TABLE files ADD COLUMN source_file_id TEXT", OnFailure::Ignore},
      {"CREATE UNIQUE INDEX IF NOT EXISTS idx_files_source_id ON files(source_key, source_file_id) "
       "WHERE source_file_id IS NOT NULL",
       OnFailure::Fatal},
      {"ALTER TABLE files ADD COLUMN added_at INTEGER", OnFailure::Ignore},
      {"CREATE INDEX IF NOT EXISTS idx_files_added_at ON files(added_at)", OnFailure::Fatal},
      {"CREATE INDEX IF NOT EXISTS idx_files_size ON files(size)", OnFailure::Fatal},
      {kPhase2Batch, OnFailure::Fatal},
      {search::kCreateFileSearch, OnFailure::Fatal},
      {search::kCreateInsertTrigger, OnFailure::Fatal},
      {search::kCreateDeleteTrigger, OnFailure::Fatal},
      {search::kCreateUpdateTrigger, OnFailure::Fatal},
      {kCreateAppMigrations, OnFailure::Fatal},
  };
  // In a new file the pos_x and pos_y ALTERs fail, as the base batch has made both columns, while
  // the one for is_directory succeeds. At the next opening every ALTER fails on its existing
  // column and is passed over.
  for (const Step& step : steps) {
    auto done = pool.execute_batch(step.sql);
    if (!done && step.on_failure == OnFailure::Fatal) return done;
  }

  auto trigram = migration_applied(
      pool, "SELECT version FROM app_migrations WHERE version = 'fts5_trigram_v1'");
  if (!trigram) return std::unexpected(trigram.error());
  // The marker is written after the rebuild and as a statement of its own, so a run that stops
  // between the two rebuilds again at the next opening.
  if (!*trigram) {
    if (auto rebuilt = pool.execute(search::kRebuildFileSearch); !rebuilt)
      return std::unexpected(rebuilt.error());
    if (auto marked =
            pool.execute("INSERT INTO app_migrations(version) VALUES ('fts5_trigram_v1')");
        !marked)
      return std::unexpected(marked.error());
  }

  auto update_when = migration_applied(
      pool, "SELECT version FROM app_migrations WHERE version = 'fts5_update_when_v1'");
  if (!update_when) return std::unexpected(update_when.error());
  if (!*update_when) {
    // Dropping the trigger, creating it and writing the marker belong together: with the trigger
    // gone and not yet back, updates of files would miss it. The drop is needed because the create
    // step above leaves an existing trigger with its old text.
    auto transaction = Transaction::begin(pool);
    if (!transaction) return std::unexpected(transaction.error());
    // The statements must run on this connection; through the pool they could land on another one,
    // outside the transaction.
    Connection& connection = transaction->connection();
    for (std::string_view sql :
         {std::string_view("DROP TRIGGER IF EXISTS files_search_after_update"),
          search::kCreateUpdateTrigger,
          std::string_view("INSERT INTO app_migrations(version) VALUES "
                           "('fts5_update_when_v1')")}) {
      if (auto done = connection.execute_batch(sql); !done) return done;
    }
    if (auto committed = transaction->commit(); !committed) return committed;
  }

  // SQLite uses the first index only for comparisons and sorting with the same NOCASE collation; a
  // plain comparison of name passes it by.
  for (std::string_view sql :
       {"CREATE INDEX IF NOT EXISTS idx_files_name_nocase ON files(name COLLATE NOCASE)",
        "CREATE INDEX IF NOT EXISTS idx_files_last_modified ON files(last_modified DESC)"}) {
    if (auto done = pool.execute_batch(sql); !done) return done;
  }
  return {};
}

SqlResult<std::shared_ptr<ConnectionPool>> open_file_database(const std::filesystem::path& folder,
                                                              PoolOptions options,
                                                              DamageCheck check) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    // Creates absent parents too.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
  }
  const std::filesystem::path file = folder / std::string(kDatabaseFileName);
  // An existing file is never recreated; a missing one is created empty.
  if (!std::filesystem::exists(file, error)) {
    // This connection only makes the file and closes at the end of the block, before the pool
    // opens it. A folder under this name counts as existing, so nothing is created and the pool's
    // opening has to fail on it.
    auto created = Connection::open(file, Connection::OpenMode::Create);
    if (!created) return std::unexpected(created.error());
  }
  auto pool = ConnectionPool::open(file, options);
  if (!pool) return pool;
  // Comes before the schema, because apply_schema writes and a damaged file should be found before
  // it is changed. With any other value the check is left to the caller.
  if (check == DamageCheck::First)
    if (auto sound = check_integrity(**pool); !sound) return std::unexpected(sound.error());
  if (auto applied = apply_schema(**pool); !applied) return std::unexpected(applied.error());
  return pool;
}

}  // namespace diver::files::db
