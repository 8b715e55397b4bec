/*
 * Reads typed values out of a command's JSON arguments. Each reader looks up the key, checks the
 * JSON type before converting, and returns either the value or an error text naming key and
 * command, so that a wrong type never reaches the library's conversion.
 */
#include "files/commands/args.h"

#include <fmt/format.h>

#include "shell/json_value_text.h"

namespace diver::files {

// A missing key `data` of command `save` reads: invalid args `data` for command `save`: missing
// required key data.
std::string ArgReader::error(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end())
    return std::unexpected(error(key, fmt::format("missing required key {}", key)));
  if (!found->is_string())
    return std::unexpected(error(key, fmt::format("invalid type: {}, expected a string",
                                                  shell::describe_json_value(*found))));
  return found->get<std::string>();
}

// All or nothing: the first unfit element ends the call with an error, and an empty array gives an
// empty vector.
std::expected<std::vector<std::uint8_t>, std::string> ArgReader::bytes(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end())
    return std::unexpected(error(key, fmt::format("missing required key {}", key)));
  if (!found->is_array())
    return std::unexpected(error(key, fmt::format("invalid type: {}, expected a sequence",
                                                  shell::describe_json_value(*found))));
  std::vector<std::uint8_t> out;
  out.reserve(found->size());
  for (const auto& element : *found) {
    // Only whole numbers from 0 to 255 pass: 255 fits, 256 and -1 are an "invalid value", while
    // 1.5 or a string is an "invalid type".
    bool fits = (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) ||
                (element.is_number_integer() && element.get<std::int64_t>() >= 0 &&
                 element.get<std::int64_t>() <= 255);
    if (!fits) {
      const char* kind = element.is_number_integer() || element.is_number_unsigned()
                             ? "invalid value"
                             : "invalid type";
      return std::unexpected(error(
          key, fmt::format("{}: {}, expected u8", kind, shell::describe_json_value(element))));
    }
    out.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  return out;
}

}  // namespace diver::files
