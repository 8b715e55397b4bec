/*
 * Answers the account commands by fetching the shared portal client, calling the matching sign-in
 * or API operation and turning its result into JSON. A failure to get the client ends a command
 * before any portal work, and errors from the operations are passed on unchanged. The commands
 * keep no state of their own; the session belongs to the client, which they all share.
 */
#include "zuvevu/account_commands.h"

#include <functional>
#include <vector>

#include "zuvevu/api.h"
#include "zuvevu/sign_in.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

// The first successful call builds the client and later calls get the same one. A failed build is
// not remembered, so the next command tries again.
std::expected<std::shared_ptr<PortalClient>, ZuvevuError> client_of(CommandCall& call) {
  return get_portal_client(*call.state, call.webview.app());
}

std::expected<nlohmann::ordered_json, ZuvevuError> snapshot_answer(
    std::expected<SessionSnapshot, ZuvevuError> snapshot) {
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return session_snapshot_to_json(*snapshot);
}

}  // namespace

std::expected<nlohmann::ordered_json, ZuvevuError> status_command(CommandCall& call) {
  auto client = client_of(call);
  if (!client) return std::unexpected(std::move(client.error()));
  return session_snapshot_to_json(session_status(**client));
}

std::expected<nlohmann::ordered_json, ZuvevuError> sign_in_command(CommandCall& call) {
  auto client = client_of(call);
  if (!client) return std::unexpected(std::move(client.error()));
  return snapshot_answer(sign_in(**client));
}

std::expected<nlohmann::ordered_json, ZuvevuError> cancel_sign_in_command(CommandCall& call) {
  auto client = client_of(call);
  if (!client) return std::unexpected(std::move(client.error()));
  return nlohmann::ordered_json(cancel_sign_in(**client));
}

std::expected<nlohmann::ordered_json, ZuvevuError> reopen_browser_command(CommandCall& call) {
  auto client = client_of(call);
  if (!client) return std::unexpected(std::move(client.error()));
  // Success carries no data, so the page gets JSON null and only a failure has content.
  if (auto opened = reopen_browser(**client); !opened)
    return std::unexpected(std::move(opened.error()));
  return nlohmann::ordered_json(nullptr);
}

std::expected<nlohmann::ordered_json, ZuvevuError> sign_out_command(CommandCall& call) {
  auto client = client_of(call);
  if (!client) return std::unexpected(std::move(client.error()));
  return snapshot_answer(sign_out(**client));
}

std::expected<nlohmann::ordered_json, ZuvevuError> organizations_command(CommandCall& call) {
  auto client = client_of(call);
  if (!client) return std::unexpected(std::move(client.error()));
  PortalClient& portal = **client;
  // The token arrives as a parameter from `authorized_call`, so this command does not handle the
  // session itself. Capturing `portal` by reference holds because `client` keeps the object alive
  // until the call returns.
  auto memberships = authorized_call<std::vector<Membership>>(
      portal, [&portal](const std::string& token) { return fetch_memberships(portal, token); });
  if (!memberships) return std::unexpected(std::move(memberships.error()));
  // Set explicitly to an array: a default JSON value is null, and a user without memberships must
  // get an empty list.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Membership& membership : *memberships) {
    nlohmann::ordered_json organization;
    organization["id"] = membership.organization_id;
    organization["name"] = membership.name;
    organization["role"] = membership.role;
    out.push_back(std::move(organization));
  }
  return out;
}

}  // namespace diver::zuvevu
