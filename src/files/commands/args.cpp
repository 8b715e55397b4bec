#include "files/commands/args.h"

#include <fmt/format.h>

namespace diver::files {

std::string describe_json_value(const nlohmann::json& value) {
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

std::string ArgReader::error(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end())
    return std::unexpected(error(key, fmt::format("missing required key {}", key)));
  if (!found->is_string())
    return std::unexpected(error(
        key, fmt::format("invalid type: {}, expected a string", describe_json_value(*found))));
  return found->get<std::string>();
}

std::expected<std::vector<std::uint8_t>, std::string> ArgReader::bytes(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end())
    return std::unexpected(error(key, fmt::format("missing required key {}", key)));
  if (!found->is_array())
    return std::unexpected(error(
        key, fmt::format("invalid type: {}, expected a sequence", describe_json_value(*found))));
  std::vector<std::uint8_t> out;
  out.reserve(found->size());
  for (const auto& element : *found) {
    bool fits = (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) ||
                (element.is_number_integer() && element.get<std::int64_t>() >= 0 &&
                 element.get<std::int64_t>() <= 255);
    if (!fits) {
      const char* kind = element.is_number_integer() || element.is_number_unsigned()
                             ? "invalid value"
                             : "invalid type";
      return std::unexpected(
          error(key, fmt::format("{}: {}, expected u8", kind, describe_json_value(element))));
    }
    out.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  return out;
}

}  // namespace diver::files
