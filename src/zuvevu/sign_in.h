// The browser sign-in and what steers it: the pending attempt a portal client keeps in its slot,
// the PKCE pair and state of one attempt, the authorize address, the probe of the portal's sign-in
// page, the revocation of a refresh token; and the account's flows on top of them: sign in, cancel,
// open the page again, sign out.
//
// Lock order: the session lock may be held while the slot's mutex is taken (a snapshot reads the
// slot), never the reverse; the slot's mutex is held only to read or change the slot.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "zuvevu/error.h"
#include "zuvevu/session.h"

namespace diver::zuvevu {

struct PortalClient;
struct PortalError;

// A running attempt: started (no address yet) or ready (its authorize address is known).
struct SignInAttempt {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<std::string> authorize_url;
};

struct PkcePair {
  std::string verifier;   // 32 random bytes, URL-safe base64 without padding
  std::string challenge;  // SHA-256 of the verifier, encoded alike
};

// URL-safe base64 without padding.
std::string base64url(std::string_view bytes);
[[nodiscard]] PkcePair make_pkce();
// 24 random bytes, URL-safe base64 without padding.
[[nodiscard]] std::string make_sign_in_state();
// The device name sent with the sign-in: control characters dropped, blanks trimmed, at most 64
// characters; "Dieser Computer" when nothing is left.
std::string sign_in_device_name(const std::optional<std::string>& name);
std::string build_authorize_url(const PortalClient& client, const std::string& redirect_uri,
                                const std::string& state, const std::string& challenge);

// Whether the portal offers the desktop sign-in (a HEAD of its page; 404 means it does not).
[[nodiscard]] std::expected<void, PortalError> probe_authorize_page(PortalClient& client);
// Asks the portal to revoke a refresh token; best effort, callers drop the error.
[[nodiscard]] std::expected<void, PortalError> revoke_token(PortalClient& client,
                                                            const std::string& refresh_token);
// "browser" when the opener failed; its own text is dropped.
[[nodiscard]] std::expected<void, ZuvevuError> browser_error(
    const std::expected<void, std::string>& opened);

// The whole sign-in through the browser; the new session's snapshot.
[[nodiscard]] std::expected<SessionSnapshot, ZuvevuError> sign_in(PortalClient& client);
// Asks a running attempt to stop; false when none runs.
bool cancel_sign_in(PortalClient& client);
// Opens the running attempt's page again; "invalid" while there is no address.
[[nodiscard]] std::expected<void, ZuvevuError> reopen_browser(PortalClient& client);
// The session as it is, restored from the credential store the first time.
[[nodiscard]] SessionSnapshot session_status(PortalClient& client);
// Ends the session, removes the stored sign-in and revokes the refresh token.
[[nodiscard]] std::expected<SessionSnapshot, ZuvevuError> sign_out(PortalClient& client);

}  // namespace diver::zuvevu
