// Reading a command's arguments from the page's JSON object, by their camelCase keys. A missing
// or ill-typed argument gives the command channel's argument error:
// "invalid args `<key>` for command `<command>`: <what the reader found>".
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace diver::files {

class ArgReader {
 public:
  ArgReader(const nlohmann::json& args, std::string_view command)
      : args_(args), command_(command) {}

  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
  // A JSON array of integers from 0 to 255.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> bytes(
      std::string_view key) const;

  std::string error(std::string_view key, std::string_view message) const;

 private:
  const nlohmann::json& args_;
  std::string_view command_;
};

}  // namespace diver::files
