// A read transaction held for several statements.
#pragma once

#include "files/db/sqlite_connection.h"

namespace diver::files::db {

// A read transaction on a connection that has none, so that several statements see one state
// of the database; ended when asked or when dropped. On a connection already in a transaction
// it does nothing.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& connection) : connection_(connection) {}
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() { end(); }
  [[nodiscard]] SqlResult<void> begin();
  void end();

 private:
  Connection& connection_;
  bool open_ = false;
};

}  // namespace diver::files::db
