/*
 * Wraps SQLite's C interface in connections and statements that report failure as text. Opening a
 * connection registers its SQL functions before anyone can use it; after that, query and execute
 * both go through prepare, bind_all and repeated steps, while execute_batch hands its text
 * straight to SQLite and bypasses the statement cache. Error texts are built in one place, so the
 * numeric code can be read back out of them. Statement pointers are borrowed from the connection,
 * and equal SQL text yields the same statement, so one use must be over before the next begins.
 */
#include "files/db/sqlite_connection.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <cstring>

#include "files/db/file_rows.h"
#include "logging/log.h"

namespace diver::files::db {

std::string sql_error_text(int code, std::string_view message) {
  return fmt::format("error returned from database: (code: {}) {}", code, message);
}

// Reads the number back out of the front part that sql_error_text writes: "error returned from
// database: (code: 11) malformed" gives 11. The digits must be followed directly by a closing
// parenthesis, so a text cut off after "11" gives none; the end test comes before `*end` is read.
std::optional<int> sql_error_code(std::string_view text) {
  constexpr std::string_view kFront = "error returned from database: (code: ";
  if (!text.starts_with(kFront)) return std::nullopt;
  text.remove_prefix(kFront.size());
  int code = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ')')
    return std::nullopt;
  return code;
}

Statement::~Statement() { sqlite3_finalize(handle_); }

// sqlite3_reset keeps the bound values, so they are cleared separately. Otherwise a later run
// would inherit old parameters, including pointers to texts bound in place.
void Statement::reset() {
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
}

namespace {
SqlResult<void> bind_result(sqlite3_stmt* handle, int code) {
  if (code == SQLITE_OK) return {};
  return std::unexpected(sql_error_text(code, sqlite3_errmsg(sqlite3_db_handle(handle))));
}
}  // namespace

SqlResult<void> Statement::bind_int(int index, std::int64_t value) {
  return bind_result(handle_, sqlite3_bind_int64(handle_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may go
// away at once. A view whose data pointer is null binds SQL NULL, not an empty text.
SqlResult<void> Statement::bind_text(int index, std::string_view value) {
  return bind_result(handle_, sqlite3_bind_text64(handle_, index, value.data(), value.size(),
                                                  SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult<void> Statement::bind_null(int index) {
  return bind_result(handle_, sqlite3_bind_null(handle_, index));
}

SqlResult<void> Statement::bind_blob(int index, std::span<const unsigned char> value) {
  return bind_result(
      handle_, sqlite3_bind_blob64(handle_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

SqlResult<void> Statement::bind_text_in_place(int index, std::string_view value) {
  return bind_result(handle_, sqlite3_bind_text64(handle_, index, value.data(), value.size(),
                                                  SQLITE_STATIC, SQLITE_UTF8));
}

// The last line relies on string being the one alternative left; a type added to SqlValue needs
// its own branch here, or std::get throws.
SqlResult<void> Statement::bind(int index, const SqlValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return bind_null(index);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return bind_int(index, *number);
  if (const auto* real = std::get_if<double>(&value))
    return bind_result(handle_, sqlite3_bind_double(handle_, index, *real));
  return bind_text(index, std::get<std::string>(value));
}

// Element 0 goes to placeholder 1. Placeholders beyond the vector stay NULL after a reset, and a
// value too many fails with SQLite's range error.
SqlResult<void> Statement::bind_all(const std::vector<SqlValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = bind(static_cast<int>(i) + 1, values[i]); !bound) return bound;
  }
  return {};
}

SqlResult<bool> Statement::step() {
  int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(handle_);
  // The text is taken before the reset, while the connection still holds this failure's code and
  // message. The reset then ends the failed run, so callers need not do it.
  std::string text = sql_error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  sqlite3_reset(handle_);
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
    log::warn(log::kSqlTarget, "statement gave up waiting for the database lock: {}", text);
  return std::unexpected(std::move(text));
}

int Statement::column_count() const { return sqlite3_column_count(handle_); }

std::optional<int> Statement::column_index(std::string_view name) const {
  int count = sqlite3_column_count(handle_);
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(handle_, i);
    if (column != nullptr && name == column) return i;
  }
  return std::nullopt;
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(handle_, column);
  return name == nullptr ? std::string() : std::string(name);
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(handle_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::int64_t Statement::column_int(int column) const {
  return sqlite3_column_int64(handle_, column);
}

double Statement::column_double(int column) const { return sqlite3_column_double(handle_, column); }

// The text is fetched before its byte count, because fetching may convert the value and change its
// length. Using the count keeps NUL characters inside the text. SQL NULL comes back as an empty
// string; column_type tells the two apart.
std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

std::string_view Statement::column_view(int column) const {
  const auto* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

std::span<const unsigned char> Statement::column_blob(int column) const {
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(handle_, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

// For example, a"b becomes "a""b", and an empty text becomes a pair of quotes.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

namespace {

// In the word test a zero byte minus 1 borrows to 0xFF and so sets its high bit, while 0x41 gives
// 0x40 and does not. A borrow can mark a neighbouring byte wrongly, but only when a real zero byte
// lies below it, so the answer for the whole word stays exact. memcpy avoids an unaligned read,
// and the second loop takes the last zero to seven bytes.
bool ascii_without_nul(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t kLow = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t k = 0;
  // Eight bytes at a time: a high bit set, or a zero byte (the usual "has a zero byte" test).
  for (; k + 8 <= size; k += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + k, 8);
    if (((word & kHigh) | ((word - kLow) & ~word & kHigh)) != 0) return false;
  }
  for (; k < size; ++k)
    if (bytes[k] == 0 || bytes[k] >= 0x80) return false;
  return true;
}

// ascii_texts(x, ...): 1 when every argument is a text of ASCII characters other than NUL, else
// 0. Read as bytes, so the text is neither copied nor given a terminator.
void ascii_texts(sqlite3_context* context, int count, sqlite3_value** values) {
  for (int i = 0; i < count; ++i) {
    // The type is checked first, so numbers, blobs and NULL give 0 without being converted. An
    // empty text passes, since it has no byte to object to.
    if (sqlite3_value_type(values[i]) != SQLITE_TEXT) return sqlite3_result_int(context, 0);
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(values[i]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[i]));
    if (!ascii_without_nul(bytes, size)) return sqlite3_result_int(context, 0);
  }
  sqlite3_result_int(context, 1);
}

}  // namespace

SqlResult<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                        OpenMode mode) {
  // SQLite counts every allocation under one process-wide lock unless told not to, which
  // serialises connections working on several threads at once (a scan's inserts beside its
  // full-text builds). Possible only before SQLite starts; later it is refused and harmless.
  static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)uncounted;
  sqlite3* handle = nullptr;
  // NOMUTEX leaves out the connection's own lock: different threads may use different connections,
  // but one connection must not be used by two threads at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::Create) flags |= SQLITE_OPEN_CREATE;
  int code = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and it must still be closed. The
    // message belongs to that handle, so it is copied first.
    std::string text = sql_error_text(code, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code));
    sqlite3_close_v2(handle);
    return std::unexpected(std::move(text));
  }
  sqlite3_extended_result_codes(handle, 1);
  // The -1 accepts any number of arguments. DETERMINISTIC lets SQLite reuse a result for equal
  // arguments, and INNOCUOUS permits the function in triggers and views even where the schema is
  // not trusted.
  code = sqlite3_create_function_v2(handle, "ascii_texts", -1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    ascii_texts, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) code = register_file_rows(handle);
  if (code != SQLITE_OK) {
    std::string text = sql_error_text(code, sqlite3_errmsg(handle));
    sqlite3_close_v2(handle);
    return std::unexpected(std::move(text));
  }
  return std::unique_ptr<Connection>(new Connection(handle));
}

// Without this flag, closing the last connection to a database in write-ahead mode checkpoints the
// log and deletes it.
void Connection::keep_log_on_close() {
  (void)sqlite3_db_config(handle_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

Connection::~Connection() {
  // Statements go first, because sqlite3_close_v2 merely postpones the real close while any of
  // them is unfinalized. Pointers handed out by prepare end here.
  statements_.clear();
  sqlite3_close_v2(handle_);
}

std::string Connection::error_text(int code) const {
  return sql_error_text(code, sqlite3_errmsg(handle_));
}

SqlResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int code = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  std::string error = sql_error_text(sqlite3_extended_errcode(handle_),
                                     message != nullptr ? message : sqlite3_errstr(code));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

// The callback must not prepare or run the same SQL text on this connection: it would get this
// very statement and reset it in mid-iteration.
SqlResult<void> Connection::query(std::string_view sql, const std::vector<SqlValue>& params,
                                  const std::function<SqlResult<void>(Statement&)>& row) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  Statement& s = **statement;
  if (auto bound = s.bind_all(params); !bound) return bound;
  while (true) {
    auto more = s.step();
    if (!more) {
      s.reset();
      return std::unexpected(more.error());
    }
    if (!*more) break;
    if (auto handled = row(s); !handled) {
      s.reset();
      return handled;
    }
  }
  s.reset();
  return {};
}

// The cache has no eviction, so values belong in placeholders; SQL with values written into it
// would add an entry per value. Only the first statement of a text is compiled. A blank or
// comment-only text compiles to no statement and is reported as an error.
SqlResult<Statement*> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto found = statements_.find(key); found != statements_.end()) {
    found->second->reset();
    return found->second.get();
  }
  sqlite3_stmt* handle = nullptr;
  int code = sqlite3_prepare_v3(handle_, key.data(), static_cast<int>(key.size()),
                                SQLITE_PREPARE_PERSISTENT, &handle, nullptr);
  if (code != SQLITE_OK) return std::unexpected(error_text(sqlite3_extended_errcode(handle_)));
  if (handle == nullptr) return std::unexpected(sql_error_text(SQLITE_MISUSE, "empty statement"));
  auto statement = std::make_unique<Statement>(handle);
  Statement* raw = statement.get();
  statements_.emplace(std::move(key), std::move(statement));
  return raw;
}

SqlResult<std::uint64_t> Connection::execute(std::string_view sql,
                                             const std::vector<SqlValue>& params) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(params); !bound) return std::unexpected(bound.error());
  // Result rows are stepped over and dropped, so a statement that returns rows still runs to its
  // end.
  while (true) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  std::uint64_t changed = changes();
  (*statement)->reset();
  return changed;
}

// SQLite sets this count for INSERT, UPDATE and DELETE, without rows changed by triggers; after
// other statements it still shows the earlier count.
std::uint64_t Connection::changes() const {
  return static_cast<std::uint64_t>(sqlite3_changes64(handle_));
}

// Autocommit is off between BEGIN and its COMMIT or ROLLBACK. SQLite also turns it back on when an
// error makes it roll back by itself, so this shows the real state after a failure.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

// Zero or less turns waiting off, and a locked database then fails at once.
void Connection::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(handle_, milliseconds); }

SqlResult<void> Connection::set_triggers(Triggers triggers) {
  int now = -1;
  int code = sqlite3_db_config(handle_, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                               triggers == Triggers::On ? 1 : 0, &now);
  if (code != SQLITE_OK) return std::unexpected(error_text(code));
  return {};
}

}  // namespace diver::files::db
