/*
 * Looks up the page's text for an error code by the enumerator's position and builds the JSON
 * object from it.
 */
#include "zuvevu/error.h"

#include <array>

namespace diver::zuvevu {

std::string_view code_text(ZuvevuErrorCode code) {
  // The order must follow ZuvevuErrorCode, since the enumerator's value is the index: Offline is
  // 0, Cancelled is 23.
  static constexpr std::array<std::string_view, 24> kTexts = {
      "offline",         "mfa_required",
      "session_expired", "signed_out",
      "ip_blocked",      "forbidden",
      "not_found",       "unsupported_portal",
      "too_large",       "unsupported_type",
      "rejected",        "rate_limited",
      "server",          "unavailable",
      "protocol",        "local_io",
      "invalid",         "busy",
      "window",          "browser",
      "keychain",        "timed_out",
      "denied",          "cancelled",
  };
  // A value outside the table throws std::out_of_range.
  return kTexts.at(static_cast<std::size_t>(code));
}

nlohmann::ordered_json serialize_zuvevu_error(const ZuvevuError& error) {
  nlohmann::ordered_json out;
  out["code"] = std::string(code_text(error.code));
  out["message"] = error.message;
  return out;
}

}  // namespace diver::zuvevu
