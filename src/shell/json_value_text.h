// How the command channel names a JSON value it did not expect in an argument error, e.g.
// "integer `256`", "string \"x\"", "a sequence".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace diver::shell {

std::string describe_json_value(const nlohmann::json& value);

}  // namespace diver::shell
