#include "files/index/index_commands.h"

#include <fmt/format.h>

#include "files/db/file_database.h"
#include "files/index/indexer_status.h"
#include "files/search/indexed_search.h"
#include "main_thread/window_guard.h"

namespace diver::files::index {

namespace {

using Arg = std::expected<std::optional<nlohmann::json>, std::string>;

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

const nlohmann::json* find_arg(const shell::Invocation& invocation, std::string_view key) {
  auto found = invocation.args.find(key);
  if (found == invocation.args.end() || found->is_null()) return nullptr;
  return &*found;
}

std::expected<std::optional<std::int64_t>, std::string> optional_i64(
    const shell::Invocation& invocation, std::string_view key) {
  const nlohmann::json* value = find_arg(invocation, key);
  if (value == nullptr) return std::optional<std::int64_t>();
  if (value->is_number_integer() &&
      !(value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
    return std::optional<std::int64_t>(value->get<std::int64_t>());
  return std::unexpected(invalid_arg(invocation.command, key, "expected a 64-bit integer"));
}

std::expected<std::optional<std::string>, std::string> optional_text(
    const shell::Invocation& invocation, std::string_view key) {
  const nlohmann::json* value = find_arg(invocation, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string())
    return std::unexpected(invalid_arg(invocation.command, key, "expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

std::string missing_state(std::string_view command) {
  return fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      command);
}

// Takes the state and spawns `body` with the guard in front of it.
template <class Body>
void run_guarded(shell::Invocation& invocation, Body body) {
  auto database = invocation.webview.app().try_state<FileDatabase>();
  if (!database) {
    invocation.responder.reject(missing_state(invocation.command));
    return;
  }
  auto responder = invocation.responder;
  auto webview = invocation.webview;
  bool spawned = invocation.webview.app().runtime().spawn(
      [responder, webview, database, body = std::move(body)]() mutable {
        if (auto allowed = ensure_window_allowed(webview, kFilesWindows); !allowed) {
          responder.reject(allowed.error());
          return;
        }
        body(*database->pool, responder);
      });
  if (!spawned) invocation.responder.reject("the app is shutting down");
}

}  // namespace

void search_files_indexed_command(shell::Invocation& invocation) {
  search::SearchRequest request;
  const nlohmann::json* query = find_arg(invocation, "query");
  if (query == nullptr) {
    invocation.responder.reject(
        invalid_arg(invocation.command, "query",
                    fmt::format("command {} missing required key query", invocation.command)));
    return;
  }
  if (!query->is_string()) {
    invocation.responder.reject(invalid_arg(invocation.command, "query", "expected a string"));
    return;
  }
  request.query = query->get<std::string>();
  auto limit = optional_i64(invocation, "limit");
  if (!limit) return invocation.responder.reject(limit.error());
  auto offset = optional_i64(invocation, "offset");
  if (!offset) return invocation.responder.reject(offset.error());
  auto scope = optional_text(invocation, "scopePath");
  if (!scope) return invocation.responder.reject(scope.error());
  request.limit = *limit;
  request.offset = *offset;
  request.scope_path = *scope;
  run_guarded(invocation, [request](db::ConnectionPool& pool, const shell::Responder& responder) {
    auto page = search::search_index(pool, request);
    if (!page) return responder.reject(page.error());
    responder.resolve_json_text(search::serialize_search_page(*page));
  });
}

void rebuild_search_index_command(shell::Invocation& invocation) {
  run_guarded(invocation, [](db::ConnectionPool& pool, const shell::Responder& responder) {
    auto count = rebuild_search_index(pool);
    if (!count) return responder.reject(count.error());
    responder.resolve_json_text(std::to_string(*count));
  });
}

void get_indexer_status_command(shell::Invocation& invocation) {
  run_guarded(invocation, [](db::ConnectionPool& pool, const shell::Responder& responder) {
    auto status = get_indexer_status(pool);
    if (!status) return responder.reject(status.error());
    responder.resolve(to_json(*status));
  });
}

}  // namespace diver::files::index
