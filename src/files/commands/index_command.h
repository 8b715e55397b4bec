// What the files commands that work on the index's tables share on their road: the integer
// arguments (ids, positions) in the command channel's texts, the index's pool from the managed
// state `state`, and running the body's statements on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/blocking.h"
#include "files/db/connection_pool.h"
#include "shell/app.h"
#include "shell/command_args.h"

namespace diver::files {

// The SQL layer's text for a query that must yield a row and yielded none.
inline constexpr std::string_view kNoRowsReturned =
    "no rows returned by a query that expected to return at least one row";

// A JSON integer in the signed 64-bit range ("expected i64"); no fractions.
inline std::expected<std::int64_t, std::string> read_i64_arg(const shell::Invocation& invocation,
                                                             std::string_view key) {
  return shell::CommandArgs(invocation.args, invocation.command).int64(key);
}
// A JSON integer in the signed 32-bit range ("expected i32"); no fractions.
inline std::expected<std::int32_t, std::string> read_i32_arg(const shell::Invocation& invocation,
                                                             std::string_view key) {
  return shell::CommandArgs(invocation.args, invocation.command).int32(key);
}

// The index's pool, or the shell's managed-state text for the field `state`.
[[nodiscard]] std::expected<std::shared_ptr<db::ConnectionPool>, std::string> index_pool(
    const shell::Invocation& invocation);

// JSON null for a body that answers nothing, else its error.
inline shell::Reply null_reply(const db::SqlResult<void>& done) {
  if (!done) return std::unexpected(done.error());
  return std::string("null");
}

// Runs `work` (the statements of a command) on the blocking pool and waits for its reply.
template <class F>
shell::Reply reply_from_blocking(const shell::Invocation& invocation, F work) {
  auto reply = start_blocking(invocation.webview.app().runtime(), std::move(work)).wait();
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(*reply);
}

}  // namespace diver::files
