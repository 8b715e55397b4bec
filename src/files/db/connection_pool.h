// A pool of at most five SQLite connections to the index file, shared by every task.
//
// Each newly opened connection switches foreign keys on and gets a busy timeout, so writers that
// meet another connection's write lock wait instead of failing at once. A request waits up to the
// acquire time-out for a free connection ("pool timed out while waiting for an open connection"),
// waiting requests are served in arrival order, idle connections close after ten minutes and
// every connection is replaced after thirty minutes of life.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "files/db/sqlite_connection.h"

namespace diver::files::db {

inline constexpr std::string_view kPoolTimedOut =
    "pool timed out while waiting for an open connection";

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  // How long a statement waits for another connection's write lock. A scan holds the write lock
  // for its whole root, so this is generous: a watcher write must not be dropped behind it.
  std::chrono::milliseconds busy_timeout = std::chrono::seconds(30);
};

class ConnectionPool;

// A connection taken from the pool; goes back when dropped (rolled back if left in a
// transaction).
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection,
                   std::chrono::steady_clock::time_point born);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = default;
  ~PooledConnection();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point born_;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens the pool on an existing database file; takes one connection at once (so a file that
  // is no database, or a failing hook, fails here) and keeps it idle.
  [[nodiscard]] static SqlResult<std::shared_ptr<ConnectionPool>> open(std::filesystem::path file,
                                                                       PoolOptions options = {});
  ConnectionPool(std::filesystem::path file, PoolOptions options);

  [[nodiscard]] SqlResult<PooledConnection> acquire();
  // A connection only when one can be had at once: an idle one, or a new one below the limit,
  // and nobody queued before us. Never waits, so a task that already holds a connection may ask
  // for more without risking a deadlock.
  [[nodiscard]] SqlResult<std::optional<PooledConnection>> try_acquire();

  // One statement on a pooled connection; the number of rows changed.
  [[nodiscard]] SqlResult<std::uint64_t> execute(std::string_view sql,
                                                 const std::vector<SqlValue>& params = {});
  // A text of several statements on a pooled connection.
  [[nodiscard]] SqlResult<void> execute_batch(std::string_view sql);
  // Runs `sql` with `params` and calls `row` for every result row; the first error of `row`
  // ends the query with that error.
  [[nodiscard]] SqlResult<void> query(std::string_view sql, const std::vector<SqlValue>& params,
                                      const std::function<SqlResult<void>(Statement&)>& row);

  std::size_t open_connections() const;
  const std::filesystem::path& file() const { return file_; }

  // Closes every connection (one in use as soon as it comes back), none of them moving its log
  // into the file, runs `between` while none is open and then lets connections open again on
  // whatever file is then at the pool's path. Requests meanwhile wait as for a busy pool.
  // `between`'s result.
  [[nodiscard]] SqlResult<void> renew(const std::function<SqlResult<void>()>& between);

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point born;
    std::chrono::steady_clock::time_point since;
  };
  SqlResult<std::unique_ptr<Connection>> connect() const;
  void close_expired(std::chrono::steady_clock::time_point now);
  // The last idle connection, rolled back if it was left in a transaction (lock held).
  PooledConnection take_idle();
  // A new connection in a free place; releases the lock while it connects.
  SqlResult<PooledConnection> open_new(std::unique_lock<std::mutex>& lock);
  void give_back(std::unique_ptr<Connection> connection,
                 std::chrono::steady_clock::time_point born);

  std::filesystem::path file_;
  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable_any available_;
  std::vector<Idle> idle_;
  std::size_t open_ = 0;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
  bool renewing_ = false;
};

// A write transaction on one pooled connection: BEGIN IMMEDIATE, so the write lock is taken at
// the start (a deferred transaction that reads first could not wait for it later), rolled back
// unless committed.
class Transaction {
 public:
  [[nodiscard]] static SqlResult<Transaction> begin(ConnectionPool& pool);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Connection& connection() const { return *connection_; }
  [[nodiscard]] SqlResult<void> commit();

 private:
  explicit Transaction(PooledConnection connection) : connection_(std::move(connection)) {}
  PooledConnection connection_;
  bool open_ = true;
};

}  // namespace diver::files::db
