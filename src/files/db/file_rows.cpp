#include "files/db/file_rows.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

namespace diver::files::db {

namespace {

// The rows reach the table through a pointer bound to its hidden argument, tagged with this
// type, so no other value (nor SQL text) can pass for them.
constexpr const char* kRowsPointerType = "diver-file-rows";

constexpr std::string_view kInsertFileRows =
    "INSERT INTO files (id, path, name, size, last_modified, is_directory, added_at)\n"
    "SELECT id, path, name, size, last_modified, is_directory, added_at FROM file_rows(?)";

enum Column : int { kId, kPath, kName, kSize, kLastModified, kIsDirectory, kAddedAt, kRows };

struct Cursor {
  sqlite3_vtab_cursor base;  // first: SQLite hands back a pointer to it
  std::span<const FileRowValues> rows;
  std::size_t at = 0;
};

Cursor& cursor_of(sqlite3_vtab_cursor* base) { return *reinterpret_cast<Cursor*>(base); }

int connect(sqlite3* handle, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int code = sqlite3_declare_vtab(
      handle,
      "CREATE TABLE x(id, path, name, size, last_modified, is_directory, added_at, rows HIDDEN)");
  if (code != SQLITE_OK) return code;
  // Only statements of this program read it: never a view or a trigger in the file.
  sqlite3_vtab_config(handle, SQLITE_VTAB_DIRECTONLY);
  auto* created = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (created == nullptr) return SQLITE_NOMEM;
  std::memset(created, 0, sizeof *created);
  *table = created;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Only a plan that passes the rows is one.
int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn != kRows || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!constraint.usable) return SQLITE_CONSTRAINT;
    info->aConstraintUsage[i].argvIndex = 1;
    info->aConstraintUsage[i].omit = 1;
    info->estimatedCost = 1;
    return SQLITE_OK;
  }
  return SQLITE_CONSTRAINT;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) Cursor{};
  if (cursor == nullptr) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* base) {
  delete &cursor_of(base);
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
  Cursor& cursor = cursor_of(base);
  cursor.rows = {};
  cursor.at = 0;
  if (argc == 1) {
    const auto* rows = static_cast<const std::span<const FileRowValues>*>(
        sqlite3_value_pointer(argv[0], kRowsPointerType));
    if (rows != nullptr) cursor.rows = *rows;
  }
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  ++cursor_of(base).at;
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) {
  const Cursor& cursor = cursor_of(base);
  return cursor.at >= cursor.rows.size() ? 1 : 0;
}

void text(sqlite3_context* context, std::string_view value) {
  // The texts outlive the statement: handed over without a copy.
  sqlite3_result_text64(context, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  const Cursor& cursor = cursor_of(base);
  const FileRowValues& row = cursor.rows[cursor.at];
  switch (column) {
    case kId:
      sqlite3_result_int64(context, row.id);
      break;
    case kPath:
      text(context, row.path);
      break;
    case kName:
      text(context, row.name);
      break;
    case kSize:
      sqlite3_result_int64(context, row.size);
      break;
    case kLastModified:
      sqlite3_result_int64(context, row.last_modified);
      break;
    case kIsDirectory:
      sqlite3_result_int64(context, row.is_directory ? 1 : 0);
      break;
    case kAddedAt:
      sqlite3_result_int64(context, row.added_at);
      break;
    default:
      sqlite3_result_null(context);
      break;
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* id) {
  *id = static_cast<sqlite3_int64>(cursor_of(base).at);
  return SQLITE_OK;
}

// Eponymous only (no xCreate): it exists as a function of every connection, never in a file.
const sqlite3_module kModule = {
    .iVersion = 0,
    .xCreate = nullptr,
    .xConnect = connect,
    .xBestIndex = best_index,
    .xDisconnect = disconnect,
    .xDestroy = nullptr,
    .xOpen = open_cursor,
    .xClose = close_cursor,
    .xFilter = filter,
    .xNext = next,
    .xEof = eof,
    .xColumn = column,
    .xRowid = rowid,
    .xUpdate = nullptr,
    .xBegin = nullptr,
    .xSync = nullptr,
    .xCommit = nullptr,
    .xRollback = nullptr,
    .xFindFunction = nullptr,
    .xRename = nullptr,
    .xSavepoint = nullptr,
    .xRelease = nullptr,
    .xRollbackTo = nullptr,
    .xShadowName = nullptr,
};

}  // namespace

int register_file_rows(sqlite3* handle) {
  return sqlite3_create_module_v2(handle, "file_rows", &kModule, nullptr, nullptr);
}

SqlResult<void> insert_file_rows(Connection& connection, std::span<const FileRowValues> rows) {
  if (rows.empty()) return {};
  auto statement = connection.prepare(kInsertFileRows);
  if (!statement) return std::unexpected(statement.error());
  // Bound for this one run: the reset below unbinds it before `rows` goes.
  std::span<const FileRowValues> held = rows;
  const int code =
      sqlite3_bind_pointer((*statement)->handle(), 1, &held, kRowsPointerType, nullptr);
  if (code != SQLITE_OK) return std::unexpected(connection.error_text(code));
  auto done = (*statement)->step();
  (*statement)->reset();
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace diver::files::db
