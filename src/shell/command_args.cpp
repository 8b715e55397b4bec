/*
 * Turns members of a command's JSON arguments into C++ values, or into an error text that names
 * the key and the command. Each reader looks its key up first, then checks the JSON type and, for
 * integers, the range, and converts only after that, so the conversions cannot throw for a wrong
 * type. Integer checks go through two helpers, one for unsigned targets and one for signed ones,
 * which share the wording of their failures.
 */
#include "shell/command_args.h"

#include <fmt/format.h>

#include <limits>

#include "shell/json_value_text.h"

namespace diver::shell {

namespace {

// An integer JSON value in [0, max]; none for any other value. A parsed page argument is
// unsigned, one built in code may be signed.
std::optional<std::uint64_t> unsigned_at_most(const nlohmann::json& value, std::uint64_t max) {
  // The unsigned case must come first, because the signed pointer below also matches unsigned
  // values. Read that way, 18446744073709551615 would appear as -1 and be refused even where max
  // allows it.
  if (const auto* u = value.get_ptr<const nlohmann::json::number_unsigned_t*>())
    return *u <= max ? std::optional<std::uint64_t>(*u) : std::nullopt;
  // The sign is tested before the cast, since -1 cast to unsigned would become the largest 64-bit
  // value and could pass the comparison with max.
  if (const auto* i = value.get_ptr<const nlohmann::json::number_integer_t*>())
    return *i >= 0 && static_cast<std::uint64_t>(*i) <= max
               ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*i))
               : std::nullopt;
  return std::nullopt;
}

// The reason for a value that is not an integer in range: an integer out of range is an invalid
// value, anything else an invalid type.
std::string not_integer_in_range(const nlohmann::json& value, std::string_view expected) {
  // Goes by how the number is stored, not by its worth: 3.0 is held as a float and so counts as an
  // invalid type, while -1 or 256 for a byte is an invalid value.
  const bool integer = value.is_number_integer() || value.is_number_unsigned();
  return fmt::format("{}: {}, expected {}", integer ? "invalid value" : "invalid type",
                     describe_json_value(value), expected);
}

}  // namespace

std::string CommandArgs::error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// The pointer leads into the caller's JSON, which this object holds only by reference, so it is
// good only while that JSON lives unchanged. Arguments that are not an object contain no keys, so
// every lookup then answers null.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
  auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

std::string CommandArgs::missing(std::string_view key) const {
  return error(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string CommandArgs::wrong_type(std::string_view key, const nlohmann::json& value,
                                    std::string_view expected) const {
  return error(key,
               fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_boolean()) return std::unexpected(wrong_type(key, *value, "a boolean"));
  return value->get<bool>();
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  // Integers pass too. Beyond 2^53 the conversion may round: 9007199254740993 comes out as
  // 9007199254740992.
  if (!value->is_number()) return std::unexpected(wrong_type(key, *value, "f64"));
  return value->get<double>();
}

std::expected<std::uint32_t, std::string> CommandArgs::uint32(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  auto number = unsigned_at_most(*value, std::numeric_limits<std::uint32_t>::max());
  if (!number) return std::unexpected(error(key, not_integer_in_range(*value, "u32")));
  // The check above bounds the value by the 32-bit maximum, so the narrowing loses nothing.
  return static_cast<std::uint32_t>(*number);
}

std::expected<std::int64_t, std::string> CommandArgs::signed_in_range(
    std::string_view key, std::int64_t min, std::int64_t max, std::string_view expected) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (const auto* u = value->get_ptr<const nlohmann::json::number_unsigned_t*>()) {
    // A negative max has to be ruled out before the cast, which would turn it into a huge bound.
    // With the 32-bit maximum, 2147483648 fails here and falls through to the error at the end.
    if (max >= 0 && *u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(*u);
  } else if (const auto* i = value->get_ptr<const nlohmann::json::number_integer_t*>()) {
    if (*i >= min && *i <= max) return *i;
  }
  // Reached both by integers outside the range and by values that are no integers; the helper
  // picks the wording for each.
  return std::unexpected(error(key, not_integer_in_range(*value, expected)));
}

std::expected<std::int64_t, std::string> CommandArgs::int64(std::string_view key) const {
  return signed_in_range(key, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), "i64");
}

std::expected<std::int32_t, std::string> CommandArgs::int32(std::string_view key) const {
  auto number = signed_in_range(key, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max(), "i32");
  // The two results differ in their value type, so the error is moved into a new one, its text
  // unchanged.
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<std::int32_t>(*number);
}

std::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_count(
    std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  // The bound is the type's own maximum, so only negative integers and values that are not
  // integers fail here; 0 is a real count, distinct from none.
  auto number = unsigned_at_most(*value, std::numeric_limits<std::uint64_t>::max());
  if (!number) return std::unexpected(error(key, not_integer_in_range(*value, "usize")));
  return std::optional<std::uint64_t>(*number);
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(wrong_type(key, *value, "a string"));
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(
    std::string_view key) const {
  const auto* value = find(key);
  // Only absence and null give none; an empty string comes back as a present, empty text.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(wrong_type(key, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::vector<std::string>, std::string> CommandArgs::texts(
    std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_array()) return std::unexpected(wrong_type(key, *value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& element : *value) {
    // The first element that is not a string ends the read and the texts gathered so far are
    // dropped. The error describes that element but carries the array's key, without its position.
    // An empty array gives an empty list.
    if (!element.is_string()) return std::unexpected(wrong_type(key, element, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> CommandArgs::bytes(
    std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_array()) return std::unexpected(wrong_type(key, *value, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const auto& element : *value) {
    // Checked per element: 255 is stored, 256 and -1 give an invalid value, and 1.5 or "7" an
    // invalid type. One bad element fails the whole array.
    auto byte = unsigned_at_most(element, 255);
    if (!byte) return std::unexpected(error(key, not_integer_in_range(element, "u8")));
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return out;
}

}  // namespace diver::shell
