/*
 * Switches on the value's stored type to build the phrase for an error: scalars carry their value,
 * while arrays and objects are named by kind alone.
 */
#include "shell/json_value_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace diver::shell {

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The library's parser stores non-negative integers as unsigned, so 256 lands here.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    // dump() writes JSON text, so quotes are added and inner ones escaped.
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array:
      return "a sequence";
    case nlohmann::json::value_t::object:
      return "a map";
    default:
      return "a value";
  }
}

}  // namespace diver::shell
