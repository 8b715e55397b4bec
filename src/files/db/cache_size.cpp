/*
 * Reads the connection's cache size, sets another and restores the first on destruction, so the
 * connection must outlive the object.
 */
#include "files/db/cache_size.h"

#include <fmt/format.h>

namespace diver::files::db {

CacheSize::CacheSize(Connection& connection, std::int64_t kib) : connection_(connection) {
  auto statement = connection_.prepare("PRAGMA cache_size");
  if (statement && (*statement)->step().value_or(false)) {
    before_ = (*statement)->column_int(0);
    changed_ = true;
  }
  if (statement) (*statement)->reset();
  // SQLite reads a negative size as KiB and a positive one as pages; before_ keeps its sign and so
  // its unit.
  if (changed_) (void)connection_.execute_batch(fmt::format("PRAGMA cache_size = -{}", kib));
}

CacheSize::~CacheSize() {
  if (changed_) (void)connection_.execute_batch(fmt::format("PRAGMA cache_size = {}", before_));
}

}  // namespace diver::files::db
