// Bodies of the transfer commands: upload, download and the cancel request for either.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>

#include "zuvevu/error.h"
#include "zuvevu/mod.h"

namespace diver::zuvevu {

// transferId → true when a running transfer was asked to stop.
std::expected<nlohmann::ordered_json, ZuvevuError> cancel_transfer_command(CommandCall& call);
// transferId, organizationId, sourcePath → the stored portal file.
std::expected<nlohmann::ordered_json, ZuvevuError> upload_command(CommandCall& call);
// transferId, organizationId, fileId, name, destinationDirectory → {"path"}.
std::expected<nlohmann::ordered_json, ZuvevuError> download_command(CommandCall& call);

}  // namespace diver::zuvevu
