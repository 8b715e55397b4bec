// The account commands of the `zuvevu` plugin: status, browser sign-in and its control, sign-out
// and the user's organisations. Each runs after the dispatcher's window guard.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>

#include "zuvevu/error.h"
#include "zuvevu/mod.h"

namespace diver::zuvevu {

std::expected<nlohmann::ordered_json, ZuvevuError> status_command(CommandCall& call);
std::expected<nlohmann::ordered_json, ZuvevuError> sign_in_command(CommandCall& call);
std::expected<nlohmann::ordered_json, ZuvevuError> cancel_sign_in_command(CommandCall& call);
std::expected<nlohmann::ordered_json, ZuvevuError> reopen_browser_command(CommandCall& call);
std::expected<nlohmann::ordered_json, ZuvevuError> sign_out_command(CommandCall& call);
std::expected<nlohmann::ordered_json, ZuvevuError> organizations_command(CommandCall& call);

}  // namespace diver::zuvevu
