/*
 * Reads integer arguments out of parsed JSON without letting them wrap. The JSON library keeps
 * unsigned and signed integers apart and counts both as integers, so the readers test for unsigned
 * first. CommandArgs serves only to word the errors.
 */
#include "files/commands/number_args.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shell/command_args.h"
#include "shell/json_value_text.h"

namespace diver::files {
namespace {

// An integer that gets here has the right type but does not fit: -1 for a count is an "invalid
// value", while 1.5 or "7" is an "invalid type".
std::string reason(const nlohmann::json& value, std::string_view expected) {
  const bool integer = value.is_number_integer();  // signed and unsigned alike
  return fmt::format("{}: {}, expected {}", integer ? "invalid value" : "invalid type",
                     shell::describe_json_value(value), expected);
}

}  // namespace

std::expected<std::int64_t, std::string> read_i64_arg(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key) {
  const shell::CommandArgs reader(args, command);
  const auto found = args.find(key);
  if (found == args.end())
    return std::unexpected(
        reader.error(key, fmt::format("command {} missing required key {}", command, key)));
  const nlohmann::json& value = *found;
  if (value.is_number_unsigned()) {
    // 9223372036854775807 still fits; 9223372036854775808 would turn negative in the cast, so it
    // drops through to the error at the end.
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::unexpected(reader.error(key, reason(value, "i64")));
}

std::expected<std::optional<std::uint64_t>, std::string> read_optional_count_arg(
    const nlohmann::json& args, std::string_view command, std::string_view key) {
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::optional<std::uint64_t>();
  const nlohmann::json& value = *found;
  if (value.is_number_unsigned()) return std::optional<std::uint64_t>(value.get<std::uint64_t>());
  // A signed integer is accepted from 0 upwards; a negative one would become a huge count in the
  // cast.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
  return std::unexpected(shell::CommandArgs(args, command).error(key, reason(value, "usize")));
}

}  // namespace diver::files
