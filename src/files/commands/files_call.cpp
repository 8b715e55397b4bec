/*
 * Offers the index's pool in two ways: with an error text when the index is not open, or as a
 * plain null. Admission uses the first, and a row that needs no index passes with a null pool, so
 * success alone does not promise one.
 */
#include "files/commands/files_call.h"

#include "files/commands/index_command.h"
#include "files/db/file_database.h"
#include "main_thread/window_guard.h"

namespace diver::files {

std::expected<std::shared_ptr<db::ConnectionPool>, std::string> FilesCall::index() const {
  return index_pool(invocation_);
}

std::shared_ptr<db::ConnectionPool> FilesCall::open_index() const {
  auto database = app().try_state<FileDatabase>();
  return database ? database->pool : nullptr;
}

std::expected<std::shared_ptr<db::ConnectionPool>, std::string> FilesCall::admit() const {
  std::shared_ptr<db::ConnectionPool> pool;
  if (row_.needs_state) {
    auto found = index();
    if (!found) return std::unexpected(std::move(found.error()));
    pool = std::move(*found);
  }
  if (auto allowed = main_thread::ensure_window_allowed(invocation_.webview, row_.windows);
      !allowed)
    return std::unexpected(std::move(allowed.error()));
  return pool;
}

}  // namespace diver::files
