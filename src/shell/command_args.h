// Reading a command's arguments from the page's JSON object by their camelCase keys. A missing or
// ill-typed argument gives the command channel's text
// "invalid args `<key>` for command `<command>`: <reason>", the reason for a missing key being
// "command <command> missing required key <key>".
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::shell {

class CommandArgs {
 public:
  CommandArgs(const nlohmann::json& args, std::string_view command)
      : args_(args), command_(command) {}

  [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
  // Any JSON number, as a 64-bit float.
  [[nodiscard]] std::expected<double, std::string> number(std::string_view key) const;
  // A JSON integer from 0 to 4294967295.
  [[nodiscard]] std::expected<std::uint32_t, std::string> uint32(std::string_view key) const;
  // A JSON integer in the signed 64-bit range ("expected i64"); no fractions.
  [[nodiscard]] std::expected<std::int64_t, std::string> int64(std::string_view key) const;
  // A JSON integer in the signed 32-bit range ("expected i32").
  [[nodiscard]] std::expected<std::int32_t, std::string> int32(std::string_view key) const;
  // A non-negative JSON integer ("expected usize"); absent and null both give none.
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_count(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
  // Absent and null both give none.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(
      std::string_view key) const;
  // A JSON array whose elements are all texts.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> texts(
      std::string_view key) const;
  // A JSON array of integers from 0 to 255.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> bytes(
      std::string_view key) const;

  // The argument error for `key` with the given reason.
  std::string error(std::string_view key, std::string_view reason) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, const nlohmann::json& value,
                         std::string_view expected) const;
  std::expected<std::int64_t, std::string> signed_in_range(std::string_view key, std::int64_t min,
                                                           std::int64_t max,
                                                           std::string_view expected) const;

  const nlohmann::json& args_;
  std::string_view command_;
};

}  // namespace diver::shell
