/*
 * Wraps several reads of one connection in BEGIN and COMMIT, but ends only a transaction that it
 * began itself.
 */
#include "files/db/read_snapshot.h"

#include "logging/log.h"

namespace diver::files::db {

SqlResult<void> ReadSnapshot::begin() {
  if (open_ || connection_.in_transaction()) return {};
  auto begun = connection_.execute("BEGIN");
  if (!begun) return std::unexpected(begun.error());
  open_ = true;
  return {};
}

void ReadSnapshot::end() {
  if (!open_) return;
  // Cleared before the COMMIT, so a failed one is logged once and not tried again by the
  // destructor.
  open_ = false;
  if (auto done = connection_.execute("COMMIT"); !done)
    log::warn(log::kSqlTarget, "ending a search's read failed: {}", done.error());
}

}  // namespace diver::files::db
