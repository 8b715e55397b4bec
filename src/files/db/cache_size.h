// A connection's page cache held at another size for one piece of work.
#pragma once

#include <cstdint>

#include "files/db/sqlite_connection.h"

namespace diver::files::db {

// The page cache of `connection` at `kib` KiB until dropped, then as it was. Left as it is when
// the present size cannot be read.
class CacheSize {
 public:
  CacheSize(Connection& connection, std::int64_t kib);
  ~CacheSize();
  CacheSize(const CacheSize&) = delete;
  CacheSize& operator=(const CacheSize&) = delete;

 private:
  Connection& connection_;
  std::int64_t before_ = 0;
  bool changed_ = false;
};

}  // namespace diver::files::db
