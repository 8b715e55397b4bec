/*
 * Lends SQLite connections to tasks and takes them back through the destructor of
 * PooledConnection. Requests queue by ticket, and the one in front gets an idle connection or
 * opens a new one below the limit. The mutex guards the idle list, the queue, the renewal flag and
 * open_, which counts idle and lent connections as well as those still being opened. Transaction
 * keeps one connection for its whole life, while the pool's own statement methods borrow one per
 * call.
 */
#include "files/db/connection_pool.h"

#include <algorithm>

#include "logging/log.h"
#include "shell/blocking.h"
#include "shell/blocking_wait.h"

namespace diver::files::db {

using Clock = std::chrono::steady_clock;

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool,
                                   std::unique_ptr<Connection> connection, Clock::time_point born)
    : pool_(std::move(pool)), connection_(std::move(connection)), born_(born) {}

PooledConnection::~PooledConnection() {
  // A moved-from wrapper holds null pointers and gives nothing back.
  if (pool_ && connection_) pool_->give_back(std::move(connection_), born_);
}

ConnectionPool::ConnectionPool(std::filesystem::path file, PoolOptions options)
    : file_(std::move(file)), options_(options) {}

SqlResult<std::shared_ptr<ConnectionPool>> ConnectionPool::open(std::filesystem::path file,
                                                                PoolOptions options) {
  auto pool = std::make_shared<ConnectionPool>(std::move(file), options);
  auto first = pool->acquire();
  if (!first) return std::unexpected(first.error());
  return pool;
}

SqlResult<std::unique_ptr<Connection>> ConnectionPool::connect() const {
  auto connection = Connection::open(file_, Connection::OpenMode::OpenExisting);
  if (!connection) return connection;
  (*connection)->set_busy_timeout(static_cast<int>(options_.busy_timeout.count()));
  // Cascading deletes of tag and project links rely on this on every connection.
  if (auto on = (*connection)->execute_batch("PRAGMA foreign_keys = ON"); !on)
    return std::unexpected(on.error());
  return connection;
}

// Takes a ticket and loops: drop expired connections, try to be served if in front, else wait for
// a change. Every exit must remove the ticket, or the requests behind it would never reach the
// front.
SqlResult<PooledConnection> ConnectionPool::acquire() {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + options_.acquire_timeout;
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  auto leave_queue = [&] {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    // The next ticket may be servable at once: with two idle connections and tickets 7 and 8
    // waiting, 7 leaving lets 8 take the second.
    available_.notify_all();
  };
  while (true) {
    close_expired(Clock::now());
    if (waiting_.front() == ticket && !renewing_) {
      if (!idle_.empty()) {
        leave_queue();
        return take_idle();
      }
      if (open_ < options_.max_connections) {
        leave_queue();
        return open_new(lock);
      }
    }
    // A managed wait: a task queued for a connection holds no worker the pool needs. It ends
    // at the program's end as well: the connection may never come back.
    const std::stop_token stop = shell::current_stop_token();
    auto served = [&] {
      return waiting_.front() == ticket && (!idle_.empty() || open_ < options_.max_connections);
    };
    const bool ready =
        shell::block_in_place([&] { return available_.wait_until(lock, stop, deadline, served); });
    if (ready) continue;
    if (stop.stop_requested()) {
      leave_queue();
      return std::unexpected(std::string(shell::kShuttingDown));
    }
    if (Clock::now() >= deadline) {
      leave_queue();
      log::warn(log::kSqlTarget, "{}", kPoolTimedOut);
      return std::unexpected(std::string(kPoolTimedOut));
    }
  }
}

// Needs the lock. It runs when a connection is asked for, not on a timer, and looks at idle ones
// only: with the default limits, one born 31 minutes ago goes even if it came back a second ago,
// while a lent one is left alone until it is returned.
void ConnectionPool::close_expired(Clock::time_point now) {
  // Close connections that idled or lived too long.
  std::erase_if(idle_, [&](const Idle& idle) {
    bool expired =
        now - idle.since > options_.idle_timeout || now - idle.born > options_.max_lifetime;
    if (expired) --open_;
    return expired;
  });
}

// An empty result means that nothing is free right now; an error means that opening a new
// connection failed.
SqlResult<std::optional<PooledConnection>> ConnectionPool::try_acquire() {
  std::unique_lock lock(mutex_);
  if (!waiting_.empty() || renewing_) return std::nullopt;
  close_expired(Clock::now());
  if (!idle_.empty()) return take_idle();
  if (open_ >= options_.max_connections) return std::nullopt;
  return open_new(lock);
}

PooledConnection ConnectionPool::take_idle() {
  // The last one returned is taken first, so surplus connections stay unused at the front and can
  // reach the idle time-out.
  Idle taken = std::move(idle_.back());
  idle_.pop_back();
  // A connection must not carry a transaction from its last user.
  if (taken.connection->in_transaction()) (void)taken.connection->execute_batch("ROLLBACK");
  return PooledConnection(shared_from_this(), std::move(taken.connection), taken.born);
}

SqlResult<PooledConnection> ConnectionPool::open_new(std::unique_lock<std::mutex>& lock) {
  // The place is taken before the lock goes, so no other request opens it too.
  ++open_;
  // Connecting may be slow, and others can take or return connections meanwhile. On success the
  // lock stays released, so callers must return without touching shared state.
  lock.unlock();
  auto connection = connect();
  if (!connection) {
    std::lock_guard relock(mutex_);
    // The reserved place is freed again, say from 5 back to 4, and waiters are woken to try it.
    --open_;
    available_.notify_all();
    return std::unexpected(connection.error());
  }
  return PooledConnection(shared_from_this(), std::move(*connection), Clock::now());
}

// The rollback runs before the lock is taken, so database work does not hold up other requests.
// born travels with the connection, so its lifetime counts from its opening and not from its last
// use.
void ConnectionPool::give_back(std::unique_ptr<Connection> connection, Clock::time_point born) {
  if (connection->in_transaction()) (void)connection->execute_batch("ROLLBACK");
  {
    std::lock_guard lock(mutex_);
    if (!renewing_) {
      idle_.push_back({std::move(connection), born, Clock::now()});
      available_.notify_all();
      return;
    }
  }
  // Closed before its place is free, so the renewal never runs beside an open connection.
  connection->keep_log_on_close();
  connection.reset();
  std::lock_guard lock(mutex_);
  --open_;
  available_.notify_all();
}

// The caller must hold no connection of this pool, as the wait for open_ to reach zero has no
// time-out. Nor may `between` acquire one, since none is handed out until it returns.
SqlResult<void> ConnectionPool::renew(const std::function<SqlResult<void>()>& between) {
  std::vector<Idle> closing;
  {
    std::unique_lock lock(mutex_);
    // The flag and the swap share one lock, so a connection returned later sees the flag and is
    // closed instead of going idle. With 5 open and 2 idle, open_ drops to 3 and the wait below
    // lasts until those three are back.
    renewing_ = true;
    closing.swap(idle_);
    open_ -= closing.size();
  }
  // Closing a connection of a WAL database as the last one moves the log into the file and
  // removes the log by its name, which by then may be another file's.
  for (Idle& idle : closing) idle.connection->keep_log_on_close();
  closing.clear();
  {
    std::unique_lock lock(mutex_);
    shell::block_in_place([&] { available_.wait(lock, [&] { return open_ == 0; }); });
  }
  auto done = between();
  std::lock_guard lock(mutex_);
  renewing_ = false;
  available_.notify_all();
  return done;
}

std::size_t ConnectionPool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Each call may get a different connection, so a BEGIN sent here does not cover the next call; it
// is rolled back when the connection returns. Use Transaction for work that belongs together.
SqlResult<std::uint64_t> ConnectionPool::execute(std::string_view sql,
                                                 const std::vector<SqlValue>& params) {
  auto connection = acquire();
  if (!connection) return std::unexpected(connection.error());
  return (*connection)->execute(sql, params);
}

SqlResult<void> ConnectionPool::execute_batch(std::string_view sql) {
  auto connection = acquire();
  if (!connection) return std::unexpected(connection.error());
  return (*connection)->execute_batch(sql);
}

// The connection stays lent while `row` runs, so a callback that uses the pool needs a second one.
SqlResult<void> ConnectionPool::query(std::string_view sql, const std::vector<SqlValue>& params,
                                      const std::function<SqlResult<void>(Statement&)>& row) {
  auto connection = acquire();
  if (!connection) return std::unexpected(connection.error());
  return (*connection)->query(sql, params, row);
}

SqlResult<Transaction> Transaction::begin(ConnectionPool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  // If this fails, no Transaction exists and the connection goes back to the pool on return.
  if (auto begun = (*connection)->execute_batch("BEGIN IMMEDIATE"); !begun)
    return std::unexpected(begun.error());
  return Transaction(std::move(*connection));
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::move(other.connection_)), open_(other.open_) {
  // Without this the moved-from object would roll back through a null connection.
  other.open_ = false;
}

Transaction::~Transaction() {
  // Runs before the connection_ member is destroyed, so the rollback comes before the return to
  // the pool.
  if (open_) (void)connection_->execute_batch("ROLLBACK");
}

SqlResult<void> Transaction::commit() {
  auto done = connection_->execute_batch("COMMIT");
  // After a failed COMMIT open_ stays true, and the destructor rolls back.
  if (done) open_ = false;
  return done;
}

}  // namespace diver::files::db
