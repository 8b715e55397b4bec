#include "commands/args.h"

#include <fmt/format.h>

#include <cstdint>

namespace diver {

namespace {

// How the JSON reader names a value it did not expect.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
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

}  // namespace

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                     command_, command_, key);
}

std::string CommandArgs::wrong_type(std::string_view key, std::string_view expected) const {
  return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key,
                     command_, describe(args_.at(std::string(key))), expected);
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end()) return std::unexpected(missing(key));
  if (!found->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
  return found->get<bool>();
}

}  // namespace diver
