// The failure value of every `zuvevu` command: a machine-readable code the pages branch on and
// the German text shown to the user. The page receives it as {"code": …, "message": …}.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace diver::zuvevu {

enum class ZuvevuErrorCode {
  Offline,
  MfaRequired,
  SessionExpired,
  SignedOut,
  IpBlocked,
  Forbidden,
  NotFound,
  UnsupportedPortal,
  TooLarge,
  UnsupportedType,
  Rejected,
  RateLimited,
  Server,
  Unavailable,
  Protocol,
  LocalIo,
  Invalid,
  Busy,
  Window,
  Browser,
  Keychain,
  TimedOut,
  Denied,
  Cancelled,
};

// The code as the pages read it ("offline", "session_expired", …).
std::string_view code_text(ZuvevuErrorCode code);

struct ZuvevuError {
  ZuvevuErrorCode code = ZuvevuErrorCode::Server;
  std::string message;
  bool operator==(const ZuvevuError&) const = default;
};

inline constexpr std::string_view kSessionExpiredText =
    "Deine Sitzung ist abgelaufen. Melde dich erneut an.";
inline constexpr std::string_view kSignedOutText = "Du bist nicht angemeldet.";

// {"code": …, "message": …}, the rejection value of a failed call.
nlohmann::ordered_json serialize_zuvevu_error(const ZuvevuError& error);

}  // namespace diver::zuvevu
