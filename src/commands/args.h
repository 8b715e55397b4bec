// Reading a desktop command's arguments by their camelCase keys. A missing or ill-typed
// argument gives the command channel's text:
// "invalid args `<key>` for command `<command>`: <reason>".
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace diver {

class CommandArgs {
 public:
  CommandArgs(const nlohmann::json& args, std::string_view command)
      : args_(args), command_(command) {}

  [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;

 private:
  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, std::string_view expected) const;
  const nlohmann::json& args_;
  std::string_view command_;
};

}  // namespace diver
