/*
 * Looks up a command's arguments by key and returns either a typed copy or a finished error text.
 * Each reader first tells an absent key from a present one, then checks the JSON type before
 * converting, so the conversion itself meets only a fitting value. The object keeps a reference to
 * the arguments and a view of the command name, so both must outlive it, while the results do not
 * depend on them.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include <cstdint>

#include "shell/json_value_text.h"

namespace diver {

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                     command_, command_, key);
}

// Call it only for a key that was found: `at` throws when the key is absent.
std::string CommandArgs::wrong_type(std::string_view key, std::string_view expected) const {
  return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key,
                     command_, shell::describe_json_value(args_.at(std::string(key))), expected);
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  // On JSON that is not an object, `find` gives the end iterator, so the key is reported as
  // missing. An explicit null is found and reported as a wrong type.
  auto found = args_.find(key);
  if (found == args_.end()) return std::unexpected(missing(key));
  if (!found->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
  return found->get<bool>();
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end()) return std::unexpected(missing(key));
  // Integers pass as well, so 3 is read as 3.0, but the string "3" is refused.
  if (!found->is_number()) return std::unexpected(wrong_type(key, "f64"));
  return found->get<double>();
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end()) return std::unexpected(missing(key));
  if (!found->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return found->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(
    std::string_view key) const {
  auto found = args_.find(key);
  // Absent and null both succeed with an empty optional; only a present value of another type is
  // an error.
  if (found == args_.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return std::optional<std::string>(found->get<std::string>());
}

std::expected<std::vector<std::string>, std::string> CommandArgs::texts(
    std::string_view key) const {
  auto found = args_.find(key);
  if (found == args_.end()) return std::unexpected(missing(key));
  if (!found->is_array()) return std::unexpected(wrong_type(key, "a sequence"));
  std::vector<std::string> out;
  out.reserve(found->size());
  for (const auto& element : *found) {
    // One bad element fails the whole call: ["a", 5] returns the error for 5 and drops "a". The
    // text is built here because wrong_type would describe the array instead of the element.
    if (!element.is_string())
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string",
                      key, command_, shell::describe_json_value(element)));
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace diver
