// Pictures of a portal organisation for the stamp dialog: its logo and the picture of one stamp.
// The bytes come back exactly as the portal sent them, once their leading bytes show an accepted
// image kind; what the portal's Content-Type header claims is not consulted.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "zuvevu/api.h"
#include "zuvevu/error.h"
#include "zuvevu/mod.h"

namespace diver::zuvevu {

inline constexpr std::size_t kLogoLimit = 2'097'152;
inline constexpr std::size_t kStampImageLimit = 262'144;

// PNG, JPEG or WebP, at most 2 MiB (organisation id in small letters).
[[nodiscard]] std::expected<std::string, PortalError> fetch_organization_logo(
    PortalClient& client, const std::string& token, const std::string& organization_id);
// PNG or JPEG, at most 256 KiB (both ids in small letters).
[[nodiscard]] std::expected<std::string, PortalError> fetch_stamp_image(
    PortalClient& client, const std::string& token, const std::string& organization_id,
    const std::string& stamp_id);

// The image as the command channel carries bytes to the page: an array of byte values 0 to 255.
nlohmann::ordered_json image_reply(std::string_view bytes);

// zuvevu_logo (organizationId) and zuvevu_stamp_image (organizationId, stampId).
std::expected<nlohmann::ordered_json, ZuvevuError> logo_command(CommandCall& call);
std::expected<nlohmann::ordered_json, ZuvevuError> stamp_image_command(CommandCall& call);

}  // namespace diver::zuvevu
