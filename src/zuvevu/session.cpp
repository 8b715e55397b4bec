/*
 * Keeps the portal sign-in usable: get_access_token restores the stored account on first use,
 * hands out the cached access token while it is fresh, and otherwise trades the refresh token for
 * a new pair, which goes to the credential store and then into memory. A refresh and the end of a
 * session each send the page a new snapshot. Failures of authorized calls come back through
 * authorized_failure, which asks for one retry or ends the session. Credential-store failures
 * become a notice or a log line, not a failed command.
 */
#include "zuvevu/session.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "shell/blocking.h"
#include "zuvevu/api.h"

namespace diver::zuvevu {
namespace {

using log::kSessionTarget;
constexpr std::size_t kMaxTokenBytes = 8192;
constexpr std::size_t kMaxEmailBytes = 320;
constexpr std::int64_t kMinLifetime = 30;
constexpr std::int64_t kMaxLifetime = 86'400;
// An access token with 60 seconds or less left counts as used up. A grant clamped to kMinLifetime
// therefore serves the call that fetched it, and the next call refreshes again.
constexpr auto kRefreshMargin = std::chrono::seconds(60);
constexpr auto kCancelWatch = std::chrono::milliseconds(100);

std::string unavailable_notice(std::string_view error) {
  return fmt::format(
      "Der Schlüsselbund ist nicht verfügbar ({}). Die Anmeldung gilt nur, bis die App beendet "
      "wird.",
      error);
}

ZuvevuError session_expired() {
  return {ZuvevuErrorCode::SessionExpired, std::string(kSessionExpiredText)};
}

// Runs a credential-store call on the blocking pool and waits for its answer.
template <class T>
std::expected<T, std::string> in_blocking_pool(
    PortalClient& client, std::function<std::expected<T, std::string>()> work) {
  auto answer = shell::start_blocking_with(client.spawn_blocking, std::move(work)).wait();
  if (!answer) return std::unexpected("Hintergrundaufgabe fehlgeschlagen: " + answer.error());
  return std::move(*answer);
}

// Only logs a failure and leaves session.notice alone, so a notice the caller has just set, such
// as the one about a failed write, survives.
void remove_entry_ignoring_outcome(PortalClient& client, std::string_view why) {
  auto vault = client.vault;
  auto removed = in_blocking_pool<void>(client, [vault] { return vault->remove(); });
  if (!removed)
    log::warn(kSessionTarget, "[desktop] the stored portal sign-in could not be removed ({}): {}",
              why, removed.error());
}

// Accepts 1 to 8192 bytes of printable ASCII without the space. A byte above 0x7F fails whether
// char is signed (it is negative) or unsigned (it is above 0x7E).
bool token_text_ok(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (char c : token) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

SessionSnapshot snapshot_session(PortalClient& client, const Session& session) {
  bool signing_in = false;
  {
    // Taken while get_access_token and the callers of end_session already hold the session mutex,
    // so the order is session mutex first, then this one. Code that holds this one must not wait
    // for the session mutex.
    std::lock_guard lock(client.sign_in_mutex);
    signing_in = client.pending_sign_in != nullptr;
  }
  SessionSnapshot snapshot;
  // A pending sign-in outranks everything else, even an account that is still present; that
  // account is still reported as the user below. The expired flag only shows when there is no
  // account.
  snapshot.state = signing_in        ? "signing_in"
                   : session.account ? "signed_in"
                   : session.expired ? "expired"
                                     : "signed_out";
  if (session.account)
    snapshot.user = SessionUser{session.account->user_id, session.account->email};
  snapshot.portal = client.portal_label;
  snapshot.persisted = session.persisted;
  snapshot.notice = session.notice;
  return snapshot;
}

nlohmann::ordered_json session_snapshot_to_json(const SessionSnapshot& snapshot) {
  nlohmann::ordered_json out;
  out["state"] = snapshot.state;
  if (snapshot.user) {
    nlohmann::ordered_json user;
    user["id"] = snapshot.user->id;
    user["email"] = snapshot.user->email ? nlohmann::ordered_json(*snapshot.user->email) : nullptr;
    out["user"] = std::move(user);
  } else {
    out["user"] = nullptr;
  }
  out["portal"] = snapshot.portal;
  out["persisted"] = snapshot.persisted;
  out["notice"] = snapshot.notice ? nlohmann::ordered_json(*snapshot.notice) : nullptr;
  return out;
}

std::string serialize_session_snapshot(const SessionSnapshot& snapshot) {
  return session_snapshot_to_json(snapshot).dump();
}

void emit_session_event(PortalClient& client, const SessionSnapshot& snapshot) {
  if (client.session_emitter) client.session_emitter(snapshot);
}

// The version written is the fixed 1 that parse_stored_session insists on, not account.version, so
// a new format needs both functions changed.
std::string serialize_stored_session(const Account& account) {
  nlohmann::ordered_json out;
  out["v"] = 1;
  out["refresh_token"] = account.refresh_token;
  out["user_id"] = account.user_id;
  out["email"] = account.email ? nlohmann::ordered_json(*account.email) : nullptr;
  return out.dump();
}

std::optional<Account> parse_stored_session(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto v = value.find("v");
  auto refresh = value.find("refresh_token");
  auto user = value.find("user_id");
  if (v == value.end() || !v->is_number_integer() || v->get<std::int64_t>() != 1)
    return std::nullopt;
  if (refresh == value.end() || !refresh->is_string() ||
      refresh->get_ref<const std::string&>().empty())
    return std::nullopt;
  if (user == value.end() || !user->is_string() || user->get_ref<const std::string&>().empty())
    return std::nullopt;
  Account account;
  account.refresh_token = refresh->get<std::string>();
  account.user_id = user->get<std::string>();
  if (auto email = value.find("email"); email != value.end() && email->is_string())
    account.email = email->get<std::string>();
  return account;
}

// Separates two failures: a missing or mistyped field counts as incomplete, a well-typed one with
// unusable content (a token token_text_ok refuses, an empty user id) as no valid session.
std::expected<TokenGrant, PortalError> read_token_body(std::string_view body) {
  const PortalError incomplete = protocol_error("Die Antwort des Portals ist unvollständig.");
  const PortalError invalid =
      protocol_error("Die Antwort des Portals enthält keine gültige Sitzung.");
  const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::unexpected(incomplete);
  auto access = value.find("access_token");
  auto refresh = value.find("refresh_token");
  auto expires = value.find("expires_in");
  auto user = value.find("user");
  if (access == value.end() || !access->is_string() || refresh == value.end() ||
      !refresh->is_string())
    return std::unexpected(incomplete);
  // is_number_integer holds for signed and unsigned values; the negative test reads only the
  // signed ones, since a large unsigned one could look negative as int64. Past this check the
  // unsigned read below is lossless.
  if (expires == value.end() || !expires->is_number_integer() ||
      (!expires->is_number_unsigned() && expires->get<std::int64_t>() < 0))
    return std::unexpected(incomplete);
  if (user == value.end() || !user->is_object()) return std::unexpected(incomplete);
  auto id = user->find("id");
  auto email = user->find("email");
  if (id == user->end() || !id->is_string()) return std::unexpected(incomplete);
  if (email != user->end() && !email->is_string() && !email->is_null())
    return std::unexpected(incomplete);

  TokenGrant grant;
  grant.access_token = access->get<std::string>();
  grant.refresh_token = refresh->get<std::string>();
  grant.user_id = id->get<std::string>();
  if (!token_text_ok(grant.access_token) || !token_text_ok(grant.refresh_token) ||
      grant.user_id.empty())
    return std::unexpected(invalid);
  const std::uint64_t seconds = expires->get<std::uint64_t>();
  // An expires_in of 0 becomes 30 seconds, 3600 stays, and 100000 becomes 86400.
  grant.lifetime =
      std::chrono::seconds(std::clamp<std::uint64_t>(seconds, kMinLifetime, kMaxLifetime));
  if (email != user->end() && email->is_string()) {
    const auto& text = email->get_ref<const std::string&>();
    if (!text.empty() && text.size() <= kMaxEmailBytes) grant.email = text;
  }
  return grant;
}

std::expected<TokenGrant, PortalError> request_token(PortalClient& client,
                                                     const nlohmann::json& grant) {
  PortalRequest request;
  request.method = "POST";
  request.path = std::string(kTokenPath);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = grant.dump();
  request.total_timeout = kRequestTimeout;
  request.body_limit = kJsonBodyLimit;
  auto response = send_portal_request(client, request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->ok()) {
    const PortalErrorBody body = parse_error_body(response->body);
    // Checked before the general mapping because this kind tells get_access_token that the refresh
    // token is finished. The same text under another status, say 403, goes through
    // status_to_portal_error instead.
    if (body.error == "invalid_grant" && (response->status == 400 || response->status == 401))
      return std::unexpected(PortalError{.kind = PortalErrorKind::InvalidGrant});
    if (response->status == 404)
      return std::unexpected(PortalError{.kind = PortalErrorKind::UnsupportedPortal});
    return std::unexpected(status_to_portal_error(response->status, body, response->retry_after));
  }
  return read_token_body(response->body);
}

void restore_session(PortalClient& client, Session& session) {
  if (session.restored) return;
  session.restored = true;  // a failed read is not repeated
  auto vault = client.vault;
  auto stored =
      in_blocking_pool<std::optional<std::string>>(client, [vault] { return vault->read(); });
  if (!stored) {
    log::warn(kSessionTarget, "[desktop] the stored portal sign-in cannot be read: {}",
              stored.error());
    session.notice = unavailable_notice(stored.error());
    return;
  }
  if (!*stored) return;
  auto account = parse_stored_session(**stored);
  if (!account) {
    log::warn(kSessionTarget, "[desktop] the stored portal sign-in is unreadable and is removed");
    remove_entry_ignoring_outcome(client, "unreadable entry");
    return;
  }
  // No access token comes with the account, so the first get_access_token after this has to
  // refresh.
  session.account = std::move(*account);
  session.persisted = true;
}

void persist_session(PortalClient& client, Session& session, Account account) {
  // Serialized first, because the account is moved into the session on the next line. Memory is
  // updated before the write, so a failed write still leaves the user signed in until the app
  // ends.
  std::string text = serialize_stored_session(account);
  session.account = std::move(account);
  auto vault = client.vault;
  auto written = in_blocking_pool<void>(
      client, [vault, text = std::move(text)] { return vault->write(text); });
  if (written) {
    session.persisted = true;
    session.notice.reset();
    return;
  }
  log::warn(kSessionTarget, "[desktop] the portal sign-in cannot be stored: {}", written.error());
  session.persisted = false;
  session.notice = unavailable_notice(written.error());
  // The entry may still hold the refresh token from before this one; left there, the next start
  // would restore it.
  remove_entry_ignoring_outcome(client, "after a failed write");
}

// Does not clear an earlier notice, so a caller can set one first, as expire_session_on_error
// does, and have it in the event. If the removal fails, its text replaces that notice; the entry
// left behind could be restored at the next start.
void end_session(PortalClient& client, Session& session, SessionEnd end) {
  session.account.reset();
  session.access.reset();
  session.expired = end == SessionEnd::Expired;
  session.persisted = false;
  auto vault = client.vault;
  auto removed = in_blocking_pool<void>(client, [vault] { return vault->remove(); });
  if (!removed) {
    log::warn(kSessionTarget, "[desktop] the stored portal sign-in could not be removed: {}",
              removed.error());
    session.notice =
        fmt::format("Der gespeicherte Eintrag im Schlüsselbund konnte nicht gelöscht werden ({}).",
                    removed.error());
  }
  // Last, so that the snapshot shows the final state and notice. The emitter runs with the
  // caller's session mutex held and must not wait for anything that needs it.
  emit_session_event(client, snapshot_session(client, session));
}

std::expected<std::string, ZuvevuError> get_access_token(PortalClient& client,
                                                         std::optional<std::string_view> rejected) {
  std::lock_guard lock(client.session_mutex);
  Session& session = client.session;
  restore_session(client, session);
  if (!session.account) {
    if (session.expired) return std::unexpected(session_expired());
    return std::unexpected(ZuvevuError{ZuvevuErrorCode::SignedOut, std::string(kSignedOutText)});
  }
  // Comparing with the cached token spares a needless refresh. Two calls send token A and both get
  // a 401; the first refreshes to B, and the second, which passes A as rejected, finds B cached
  // and gets it at once.
  if (session.access && (!rejected || *rejected != session.access->token) &&
      session.access->expiry - client.now() > kRefreshMargin)
    return session.access->token;

  nlohmann::json grant = {{"grant_type", "refresh_token"},
                          {"client_id", std::string(kClientId)},
                          {"refresh_token", session.account->refresh_token}};
  auto granted = request_token(client, grant);
  if (!granted) {
    using K = PortalErrorKind;
    const K kind = granted.error().kind;
    // Only these kinds end the session here. Another failure of the request leaves the account and
    // the stored entry as they are, so a later call can try the same refresh token again.
    if (kind == K::Unauthorized || kind == K::InvalidGrant || kind == K::SessionExpired ||
        kind == K::MfaRequired) {
      // The refresh token is dead: keeping it would only fail the same way on every call.
      log::info(kSessionTarget, "[desktop] the portal refused to refresh the session");
      end_session(client, session, SessionEnd::Expired);
      if (kind == K::SessionExpired || kind == K::MfaRequired)
        return std::unexpected(to_zuvevu_error(std::move(granted.error())));
      return std::unexpected(session_expired());
    }
    return std::unexpected(to_zuvevu_error(std::move(granted.error())));
  }
  if (granted->user_id != session.account->user_id) {
    log::warn(kSessionTarget, "[desktop] the portal refreshed the session for another user");
    end_session(client, session, SessionEnd::Expired);
    return std::unexpected(session_expired());
  }
  Account account;
  account.refresh_token = granted->refresh_token;
  account.user_id = session.account->user_id;
  account.email = granted->email ? granted->email : session.account->email;
  // Stores the new refresh token before the access token is published. A failed write does not
  // stop the call: the token is still returned, and the event below carries the notice.
  persist_session(client, session, std::move(account));
  session.access = AccessToken{granted->access_token, client.now() + granted->lifetime};
  session.expired = false;
  emit_session_event(client, snapshot_session(client, session));
  return granted->access_token;
}

std::expected<std::string, ZuvevuError> get_access_token_unless_cancelled(
    const std::shared_ptr<PortalClient>& client, std::optional<std::string> rejected,
    const std::atomic<bool>& cancel) {
  const ZuvevuError cancelled{ZuvevuErrorCode::Cancelled, "Abgebrochen."};
  if (cancel.load()) return std::unexpected(cancelled);
  // The token work holds the client itself: abandoned, it may outlive the transfer.
  auto token = shell::start_blocking_with(client->spawn_blocking, [client, rejected] {
    // The view points into the task's own copy of rejected, so it stays valid after the waiting
    // caller has returned.
    return get_access_token(*client,
                            rejected ? std::optional<std::string_view>(*rejected) : std::nullopt);
  });
  for (;;) {
    // The token is looked at first: one that is ready wins over a cancel seen at the same time.
    if (auto done = token.wait_for(kCancelWatch)) {
      if (!*done)
        return std::unexpected(ZuvevuError{ZuvevuErrorCode::LocalIo,
                                           "Hintergrundaufgabe fehlgeschlagen: " + done->error()});
      return std::move(**done);
    }
    if (cancel.load()) return std::unexpected(cancelled);
  }
}

std::expected<void, std::string> open_in_browser(PortalClient& client, const std::string& url) {
  if (!client.browser_opener) return std::unexpected(std::string("no opener"));
  return client.browser_opener(url);
}

// Takes the session mutex itself, so it must be called without it; authorized_failure runs after
// the token step has returned and released it.
ZuvevuError expire_session_on_error(PortalClient& client, std::string_view portal_text) {
  ZuvevuError error = to_zuvevu_error(
      PortalError{.kind = PortalErrorKind::SessionExpired, .text = std::string(portal_text)});
  std::lock_guard lock(client.session_mutex);
  client.session.notice = error.message;
  end_session(client, client.session, SessionEnd::Expired);
  return error;
}

namespace detail {

// Decides by kind and attempt. A 401, a refresh and another 401 arrive here as first_attempt true,
// then false: the first answers retry with an empty error, the second ends the session.
// SessionExpired ends it on either attempt. Other kinds are only converted and leave the session
// alone.
AttemptOutcome authorized_failure(PortalClient& client, PortalError error, bool first_attempt) {
  if (error.kind == PortalErrorKind::Unauthorized && first_attempt)
    return {.retry = true, .error = {}};
  if (error.kind == PortalErrorKind::SessionExpired)
    return {.retry = false, .error = expire_session_on_error(client, error.text)};
  // A second plain 401 ends the session as the portal's own expiry does, notice included, so
  // every call (uploads as well) leaves the same session behind.
  if (error.kind == PortalErrorKind::Unauthorized)
    return {.retry = false, .error = expire_session_on_error(client, "")};
  return {.retry = false, .error = to_zuvevu_error(std::move(error))};
}

}  // namespace detail

}  // namespace diver::zuvevu
