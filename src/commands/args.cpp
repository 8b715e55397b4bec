#include "commands/args.h"

#include <fmt/format.h>

#include <cstdint>

#include "shell/json_value_text.h"

namespace diver {

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                     command_, command_, key);
}

std::string CommandArgs::wrong_type(std::string_view key, std::string_view expected) const {
  return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key,
                     command_, shell::describe_json_value(args_.at(std::string(key))), expected);
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end()) return std::unexpected(missing(key));
  if (!found->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
  return found->get<bool>();
}

}  // namespace diver
