/*
 * Fetches an organisation's logo or one stamp's picture and returns the bytes to the page as an
 * array of numbers. Both commands take the same path: check the ids, obtain the portal client,
 * fetch inside an authorized call, then convert the bytes. The two fetch functions differ in
 * portal path, query, accepted image kinds and size limit, and leave the rest to
 * fetch_portal_image.
 */
#include "zuvevu/images.h"

#include <functional>

#include "zuvevu/session.h"
#include "zuvevu/texts.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {

std::expected<std::string, PortalError> fetch_organization_logo(
    PortalClient& client, const std::string& token, const std::string& organization_id) {
  return fetch_portal_image(client, "/api/organization-logo",
                            {{"organizationId", organization_id}, {"variant", "light"}}, token,
                            {ImageKind::Png, ImageKind::Jpeg, ImageKind::Webp}, kLogoLimit);
}

// Unlike for the logo, WebP is not among the accepted kinds here.
std::expected<std::string, PortalError> fetch_stamp_image(PortalClient& client,
                                                          const std::string& token,
                                                          const std::string& organization_id,
                                                          const std::string& stamp_id) {
  return fetch_portal_image(client, "/api/file-stamps/image",
                            {{"organizationId", organization_id}, {"id", stamp_id}}, token,
                            {ImageKind::Png, ImageKind::Jpeg}, kStampImageLimit);
}

nlohmann::ordered_json image_reply(std::string_view bytes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Each byte becomes one JSON element, so the space is set aside once: a logo at the limit gives
  // 2,097,152 elements.
  out.get_ref<nlohmann::ordered_json::array_t&>().reserve(bytes.size());
  // Plain char may be signed; without the cast a byte such as 0x89 could be written as -119
  // instead of 137.
  for (char byte : bytes) out.push_back(static_cast<unsigned char>(byte));
  return out;
}

std::expected<nlohmann::ordered_json, ZuvevuError> logo_command(CommandCall& call) {
  auto organization = checked_uuid(call.args.at(0), "Firmen-ID");
  if (!organization) return std::unexpected(std::move(organization.error()));
  auto client = get_portal_client(*call.state, call.webview.app());
  if (!client) return std::unexpected(std::move(client.error()));
  PortalClient& portal = **client;
  auto bytes =
      authorized_call<std::string>(portal, [&portal, &organization](const std::string& token) {
        // The token comes in as an argument because a repeated run brings a new one.
        return fetch_organization_logo(portal, token, *organization);
      });
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return image_reply(*bytes);
}

std::expected<nlohmann::ordered_json, ZuvevuError> stamp_image_command(CommandCall& call) {
  auto organization = checked_uuid(call.args.at(0), "Firmen-ID");
  if (!organization) return std::unexpected(std::move(organization.error()));
  // Both ids are checked before the client is asked for, so a malformed one ends the command
  // without a portal request.
  auto stamp = checked_uuid(call.args.at(1), "Stempel-ID");
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  auto client = get_portal_client(*call.state, call.webview.app());
  if (!client) return std::unexpected(std::move(client.error()));
  PortalClient& portal = **client;
  auto bytes = authorized_call<std::string>(
      portal, [&portal, &organization, &stamp](const std::string& token) {
        return fetch_stamp_image(portal, token, *organization, *stamp);
      });
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return image_reply(*bytes);
}

}  // namespace diver::zuvevu
