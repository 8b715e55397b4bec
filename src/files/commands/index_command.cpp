#include "files/commands/index_command.h"

#include <fmt/format.h>

#include <limits>

#include "files/db/file_database.h"
#include "shell/command_args.h"
#include "shell/json_value_text.h"

namespace diver::files {
namespace {

// The integer in [min, max], or the reader's reason: an integer out of range is an invalid
// value, anything else (a fraction, a text) an invalid type.
std::expected<std::int64_t, std::string> signed_in_range(const shell::Invocation& invocation,
                                                         std::string_view key, std::int64_t min,
                                                         std::int64_t max,
                                                         std::string_view expected) {
  shell::CommandArgs args(invocation.args, invocation.command);
  auto found = invocation.args.find(key);
  if (found == invocation.args.end())
    return std::unexpected(args.error(
        key, fmt::format("command {} missing required key {}", invocation.command, key)));
  const nlohmann::json& value = *found;
  std::optional<std::int64_t> number;
  if (const auto* u = value.get_ptr<const nlohmann::json::number_unsigned_t*>()) {
    if (*u <= static_cast<std::uint64_t>(max)) number = static_cast<std::int64_t>(*u);
  } else if (const auto* i = value.get_ptr<const nlohmann::json::number_integer_t*>()) {
    if (*i >= min && *i <= max) number = *i;
  }
  if (number) return *number;
  const bool integer = value.is_number_integer() || value.is_number_unsigned();
  return std::unexpected(
      args.error(key, fmt::format("{}: {}, expected {}", integer ? "invalid value" : "invalid type",
                                  shell::describe_json_value(value), expected)));
}

}  // namespace

std::expected<std::int64_t, std::string> read_i64_arg(const shell::Invocation& invocation,
                                                      std::string_view key) {
  return signed_in_range(invocation, key, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), "i64");
}

std::expected<std::int32_t, std::string> read_i32_arg(const shell::Invocation& invocation,
                                                      std::string_view key) {
  auto number = signed_in_range(invocation, key, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max(), "i32");
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<std::int32_t>(*number);
}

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
