// The portal session: the signed-in account (its long-lived refresh token, kept in the credential
// entry) and the short-lived access token (memory only); the page's view of it and the
// `zuvevu-session` event; the access-token logic and the rule every authorized portal call
// follows.
//
// The session lives in the `PortalClient` behind its session mutex. `restore_session`,
// `persist_session`, `end_session` and `request_token` are called with that lock held and keep
// it while they wait for the credential store and the portal, so concurrent commands never
// refresh twice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "zuvevu/error.h"

namespace diver::zuvevu {

struct PortalClient;
struct PortalError;

struct Account {
  std::string refresh_token;
  std::string user_id;
  std::optional<std::string> email;
  std::uint8_t version = 1;
  bool operator==(const Account&) const = default;
};

struct AccessToken {
  std::string token;
  std::chrono::steady_clock::time_point expiry;
};

struct Session {
  std::optional<Account> account;
  std::optional<AccessToken> access;
  std::optional<std::string> notice;
  bool restored = false;
  bool expired = false;
  bool persisted = false;
};

inline constexpr std::string_view kSessionEvent = "zuvevu-session";

struct SessionUser {
  std::string id;
  std::optional<std::string> email;
  bool operator==(const SessionUser&) const = default;
};

struct SessionSnapshot {
  std::string state;  // "signing_in", "signed_in", "expired" or "signed_out"
  std::optional<SessionUser> user;
  std::string portal;
  bool persisted = false;
  std::optional<std::string> notice;
  bool operator==(const SessionSnapshot&) const = default;
};

SessionSnapshot snapshot_session(PortalClient& client, const Session& session);
nlohmann::ordered_json session_snapshot_to_json(const SessionSnapshot& snapshot);
std::string serialize_session_snapshot(const SessionSnapshot& snapshot);
void emit_session_event(PortalClient& client, const SessionSnapshot& snapshot);

// The credential entry's text: {"v":1,"refresh_token":…,"user_id":…,"email":…}.
std::string serialize_stored_session(const Account& account);
// None for text that is no acceptable entry.
std::optional<Account> parse_stored_session(std::string_view text);

inline constexpr std::string_view kClientId = "zuvevu-suite-desktop";
inline constexpr std::string_view kTokenPath = "/api/auth/desktop/token";

struct TokenGrant {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::optional<std::string> email;
  std::chrono::seconds lifetime{0};
};

// POST of `grant` to the token endpoint.
[[nodiscard]] std::expected<TokenGrant, PortalError> request_token(PortalClient& client,
                                                                   const nlohmann::json& grant);
// The token answer's body read into a grant (rules checked, lifetime clamped).
[[nodiscard]] std::expected<TokenGrant, PortalError> read_token_body(std::string_view body);

// The access token to send, refreshed when it is missing, about to expire, or is `rejected`.
[[nodiscard]] std::expected<std::string, ZuvevuError> get_access_token(
    PortalClient& client, std::optional<std::string_view> rejected);

// As `get_access_token`, raced against `cancel` (looked at every 100 ms, the token first): a
// cancel answers "cancelled" at once, while the token work, a refresh included, goes on behind
// and still lands in the session.
[[nodiscard]] std::expected<std::string, ZuvevuError> get_access_token_unless_cancelled(
    const std::shared_ptr<PortalClient>& client, std::optional<std::string> rejected,
    const std::atomic<bool>& cancel);

enum class SessionEnd { SignedOut, Expired };

// With the session lock held.
void restore_session(PortalClient& client, Session& session);
void persist_session(PortalClient& client, Session& session, Account account);
void end_session(PortalClient& client, Session& session, SessionEnd end);

// Opens `url` with the system's default handler; the error is the opener's text.
[[nodiscard]] std::expected<void, std::string> open_in_browser(PortalClient& client,
                                                               const std::string& url);

// Ends the session because the portal declared it expired; the error the command answers.
ZuvevuError expire_session_on_error(PortalClient& client, std::string_view portal_text);

// The authorized-call rule: `request` with the access token; after a plain 401 once more with a
// refreshed token; a second one, or the portal declaring the session expired, ends the session.
template <class T>
std::expected<T, ZuvevuError> authorized_call(
    PortalClient& client,
    const std::function<std::expected<T, PortalError>(const std::string&)>& request);

// The same rule for a transfer: each token step is raced against the transfer's `cancel`.
template <class T>
std::expected<T, ZuvevuError> authorized_call(
    const std::shared_ptr<PortalClient>& client,
    const std::function<std::expected<T, PortalError>(const std::string&)>& request,
    const std::atomic<bool>& cancel);

namespace detail {
// What a failed authorized attempt means: retry with a fresh token, or the command's error.
struct AttemptOutcome {
  bool retry = false;
  ZuvevuError error;
};
AttemptOutcome authorized_failure(PortalClient& client, PortalError error, bool first_attempt);

// `token(rejected)` gives the access token to send.
template <class T, class Token>
std::expected<T, ZuvevuError> authorized_call_with(
    PortalClient& client, Token&& token,
    const std::function<std::expected<T, PortalError>(const std::string&)>& request) {
  auto first_token = token(std::optional<std::string>());
  if (!first_token) return std::unexpected(std::move(first_token.error()));
  auto first = request(*first_token);
  if (first) return std::move(*first);
  auto outcome = authorized_failure(client, std::move(first.error()), true);
  if (!outcome.retry) return std::unexpected(std::move(outcome.error));
  auto fresh = token(std::optional<std::string>(*first_token));
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  auto second = request(*fresh);
  if (second) return std::move(*second);
  return std::unexpected(authorized_failure(client, std::move(second.error()), false).error);
}
}  // namespace detail

template <class T>
std::expected<T, ZuvevuError> authorized_call(
    PortalClient& client,
    const std::function<std::expected<T, PortalError>(const std::string&)>& request) {
  return detail::authorized_call_with<T>(
      client,
      [&client](const std::optional<std::string>& rejected) {
        return get_access_token(
            client, rejected ? std::optional<std::string_view>(*rejected) : std::nullopt);
      },
      request);
}

template <class T>
std::expected<T, ZuvevuError> authorized_call(
    const std::shared_ptr<PortalClient>& client,
    const std::function<std::expected<T, PortalError>(const std::string&)>& request,
    const std::atomic<bool>& cancel) {
  return detail::authorized_call_with<T>(
      *client,
      [&client, &cancel](const std::optional<std::string>& rejected) {
        return get_access_token_unless_cancelled(client, rejected, cancel);
      },
      request);
}

}  // namespace diver::zuvevu
