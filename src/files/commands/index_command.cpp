/*
 * Finds the index's pool in the app's managed state, or gives an error text that names the
 * command. The caller shares ownership, so the pool lives while it is held.
 */
#include "files/commands/index_command.h"

#include <fmt/format.h>

#include "files/db/file_database.h"

namespace diver::files {

std::expected<std::shared_ptr<db::ConnectionPool>, std::string> index_pool(
    const shell::Invocation& invocation) {
  auto database = invocation.webview.app().try_state<FileDatabase>();
  if (!database)
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before "
        "using this command",
        invocation.command));
  return database->pool;
}

}  // namespace diver::files
