// What the files commands that work on the index's tables share on their road: the index's pool
// from the managed state `state` and the answer of a body that answers nothing.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/db/file_record.h"
#include "shell/app.h"

namespace diver::files {

// The SQL layer's text for a query that must yield a row and yielded none.
inline constexpr std::string_view kNoRowsReturned =
    "no rows returned by a query that expected to return at least one row";

// The index's pool, or the shell's managed-state text for the field `state`.
[[nodiscard]] std::expected<std::shared_ptr<db::ConnectionPool>, std::string> index_pool(
    const shell::Invocation& invocation);

// JSON null for a body that answers nothing, else its error.
inline shell::Reply null_reply(const db::SqlResult<void>& done) {
  if (!done) return std::unexpected(done.error());
  return std::string("null");
}

// The records as the page reads them, else the query's error.
inline shell::Reply records_reply(const db::SqlResult<std::vector<FileRecord>>& records) {
  if (!records) return std::unexpected(records.error());
  return serialize_file_records(*records);
}

}  // namespace diver::files
