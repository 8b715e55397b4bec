/*
 * Turns the JSON arguments of the index commands into typed requests and the results into reply
 * text. The search command checks all its arguments before it asks for admission, so a malformed
 * call is answered without touching the pool. The other two take no arguments and go straight to
 * admission.
 */
#include "files/index/index_commands.h"

#include <fmt/format.h>

#include "files/db/file_database.h"
#include "files/index/indexer_status.h"
#include "files/search/indexed_search.h"
#include "shell/try.h"

namespace diver::files::index {

namespace {

using Arg = std::expected<std::optional<nlohmann::json>, std::string>;

// The key comes first in the text although it is the second parameter: command "c" and key "limit"
// give "invalid args `limit` for command `c`: " and the reason.
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// An explicit null counts as absent. The pointer leads into the invocation's own arguments, so it
// must not outlive them.
const nlohmann::json* find_arg(const shell::Invocation& invocation, std::string_view key) {
  auto found = invocation.args.find(key);
  if (found == invocation.args.end() || found->is_null()) return nullptr;
  return &*found;
}

std::expected<std::optional<std::int64_t>, std::string> optional_i64(
    const shell::Invocation& invocation, std::string_view key) {
  const nlohmann::json* value = find_arg(invocation, key);
  if (value == nullptr) return std::optional<std::int64_t>();
  // The library counts unsigned values as integers too, and one above INT64_MAX would turn
  // negative in the conversion: 9223372036854775808 is refused here. So is 5.0, which is stored as
  // a float.
  if (value->is_number_integer() &&
      !(value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
    return std::optional<std::int64_t>(value->get<std::int64_t>());
  return std::unexpected(invalid_arg(invocation.command, key, "expected a 64-bit integer"));
}

// An empty string comes back as a value, distinct from an absent key.
std::expected<std::optional<std::string>, std::string> optional_text(
    const shell::Invocation& invocation, std::string_view key) {
  const nlohmann::json* value = find_arg(invocation, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string())
    return std::unexpected(invalid_arg(invocation.command, key, "expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace

shell::Reply search_files_indexed_command(FilesCall& call) {
  const shell::Invocation& invocation = call.invocation();
  search::SearchRequest request;
  const nlohmann::json* query = find_arg(invocation, "query");
  // A null query lands here as well and is reported as missing, while one of another type gets the
  // message below.
  if (query == nullptr)
    return std::unexpected(
        invalid_arg(invocation.command, "query",
                    fmt::format("command {} missing required key query", invocation.command)));
  if (!query->is_string())
    return std::unexpected(invalid_arg(invocation.command, "query", "expected a string"));
  request.query = query->get<std::string>();
  DIVER_TRY(limit, optional_i64(invocation, "limit"));
  DIVER_TRY(offset, optional_i64(invocation, "offset"));
  DIVER_TRY(scope, optional_text(invocation, "scopePath"));
  // An absent argument stays an empty optional in the request; no default is chosen here.
  request.limit = *limit;
  request.offset = *offset;
  request.scope_path = *scope;
  DIVER_TRY(pool, call.admit());
  DIVER_TRY(page, search::search_index(**pool, request));
  return search::serialize_search_page(*page);
}

shell::Reply rebuild_search_index_command(FilesCall& call) {
  DIVER_TRY(pool, call.admit());
  DIVER_TRY(count, rebuild_search_index(**pool));
  // The reply is the bare decimal count, which is itself valid JSON.
  return std::to_string(*count);
}

shell::Reply get_indexer_status_command(FilesCall& call) {
  DIVER_TRY(pool, call.admit());
  DIVER_TRY(status, get_indexer_status(**pool));
  return to_json(*status).dump();
}

}  // namespace diver::files::index
