/*
 * Hands the positional arguments of three commands, with the shared state and for uploads and
 * downloads the window's app, to the functions that do the work.
 */
#include "zuvevu/transfer_commands.h"

#include "zuvevu/download.h"
#include "zuvevu/transfer.h"
#include "zuvevu/upload.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {

std::expected<nlohmann::ordered_json, ZuvevuError> cancel_transfer_command(CommandCall& call) {
  auto id = check_transfer_id(call.args.at(0));
  if (!id) return std::unexpected(std::move(id.error()));
  // A well-formed id that is not registered gives false as a normal result; only a malformed one
  // is an error.
  return nlohmann::ordered_json(request_transfer_cancel(*call.state, *id));
}

std::expected<nlohmann::ordered_json, ZuvevuError> upload_command(CommandCall& call) {
  return upload_to_portal(call.state, call.webview.app(), call.args.at(0), call.args.at(1),
                          call.args.at(2));
}

std::expected<nlohmann::ordered_json, ZuvevuError> download_command(CommandCall& call) {
  return download_portal_file(call.state, call.webview.app(), call.args.at(0), call.args.at(1),
                              call.args.at(2), call.args.at(3), call.args.at(4));
}

}  // namespace diver::zuvevu
