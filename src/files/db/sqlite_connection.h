// One SQLite connection and its prepared statements.
//
// The file index talks to SQLite only through this layer: a `Connection` owns the handle and a
// cache of prepared statements keyed by their text, a `Statement` binds, steps and reads columns.
// Errors are texts in the layer's one form, "error returned from database: (code: N) message".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace diver::files::db {

template <class T>
using SqlResult = std::expected<T, std::string>;

// A value bound to a placeholder.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Clears earlier bindings and results so the statement can run again.
  void reset();
  // Placeholders count from 1.
  [[nodiscard]] SqlResult<void> bind(int index, const SqlValue& value);
  [[nodiscard]] SqlResult<void> bind_int(int index, std::int64_t value);
  [[nodiscard]] SqlResult<void> bind_text(int index, std::string_view value);
  [[nodiscard]] SqlResult<void> bind_null(int index);
  [[nodiscard]] SqlResult<void> bind_blob(int index, std::span<const unsigned char> value);
  // Bound without a copy: the text must stay as it is until the statement is reset.
  [[nodiscard]] SqlResult<void> bind_text_in_place(int index, std::string_view value);
  [[nodiscard]] SqlResult<void> bind_all(const std::vector<SqlValue>& values);
  // True when a row is ready, false when the statement is done.
  [[nodiscard]] SqlResult<bool> step();

  int column_count() const;
  // The column's position by name; none when the row has no such column.
  std::optional<int> column_index(std::string_view name) const;
  std::string column_name(int column) const;
  ColumnType column_type(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // The text without a copy; valid until the next step or reset.
  std::string_view column_view(int column) const;
  // The bytes without a copy; valid until the next step or reset.
  std::span<const unsigned char> column_blob(int column) const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  sqlite3_stmt* handle_;
};

class Connection {
 public:
  // Opens (creating when `create`) the database file.
  enum class OpenMode { OpenExisting, Create };
  [[nodiscard]] static SqlResult<std::unique_ptr<Connection>> open(
      const std::filesystem::path& file, OpenMode mode);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a text of one or more statements separated by semicolons, in order, stopping at the
  // first error (the statements before it keep their effect).
  [[nodiscard]] SqlResult<void> execute_batch(std::string_view sql);
  // The cached prepared statement of `sql`, reset and unbound.
  [[nodiscard]] SqlResult<Statement*> prepare(std::string_view sql);
  // Runs `sql` with `params` and calls `row` for every result row; the first error of `row`
  // ends the query with that error. The statement is left reset, whichever way it ended.
  [[nodiscard]] SqlResult<void> query(std::string_view sql, const std::vector<SqlValue>& params,
                                      const std::function<SqlResult<void>(Statement&)>& row);
  // Runs one statement with `params` to its end; the number of rows it changed.
  [[nodiscard]] SqlResult<std::uint64_t> execute(std::string_view sql,
                                                 const std::vector<SqlValue>& params = {});
  // Rows changed by the last finished statement.
  std::uint64_t changes() const;
  bool in_transaction() const;
  // Milliseconds a statement waits for another connection's lock before it fails busy.
  void set_busy_timeout(int milliseconds);
  // Whether this connection fires triggers. A bulk writer that does the triggers' work itself
  // in one pass turns them off for its inserts; nothing else on the database is affected.
  enum class Triggers { On, Off };
  [[nodiscard]] SqlResult<void> set_triggers(Triggers triggers);

  std::string error_text(int code) const;
  sqlite3* handle() const { return handle_; }
  // Closing leaves the write-ahead log as it is, not moved into the file.
  void keep_log_on_close();

 private:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

// Turns a connection's triggers off until dropped.
class TriggersOff {
 public:
  explicit TriggersOff(Connection& connection) : connection_(connection) {}
  [[nodiscard]] SqlResult<void> start() {
    auto off = connection_.set_triggers(Connection::Triggers::Off);
    active_ = off.has_value();
    return off;
  }
  ~TriggersOff() {
    if (active_) (void)connection_.set_triggers(Connection::Triggers::On);
  }
  TriggersOff(const TriggersOff&) = delete;
  TriggersOff& operator=(const TriggersOff&) = delete;

 private:
  Connection& connection_;
  bool active_ = false;
};

// `text` between double quotes, each quote in it doubled: an SQL identifier, or an FTS5 phrase.
std::string double_quoted(std::string_view text);

// The layer's error text for a result code and message.
std::string sql_error_text(int code, std::string_view message);
// The result code in a text of the layer's form; none for any other text.
std::optional<int> sql_error_code(std::string_view text);

}  // namespace diver::files::db
