/*
 * Signs the user in to the portal through the system browser and ends the session again on
 * request. `sign_in` claims the client's single attempt slot; `run_attempt` then probes the page,
 * binds a loopback port, opens the authorize address and trades the returned code for tokens.
 * `cancel_sign_in` and `reopen_browser` reach a running attempt through that slot, guarded by
 * `sign_in_mutex`, while account and tokens sit behind `session_mutex`. Neither lock is held while
 * the browser is awaited.
 */
#include "zuvevu/sign_in.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "logging/log.h"
#include "shell/blocking.h"
#include "shell/panic.h"
#include "text/utf8.h"
#include "zuvevu/api.h"
#include "zuvevu/loopback.h"
#include "zuvevu/texts.h"

namespace diver::zuvevu {
namespace {

constexpr std::string_view kSignInTarget = log::kSessionTarget;
constexpr std::string_view kAuthorizePath = "/desktop/authorize";
constexpr std::string_view kRevokePath = "/api/auth/desktop/revoke";
constexpr auto kRevokeTimeout = std::chrono::milliseconds(8'000);
constexpr std::size_t kRevokeBodyLimit = 65'536;
constexpr std::string_view kCancelledText = "Abgebrochen.";

// `getrandom` may hand over fewer bytes than asked for, so the loop goes on at the first unfilled
// one: with N = 32 and a first read of 20, the next asks for 12 at offset 20. An interrupting
// signal repeats the call; any other error panics instead of returning a partly zeroed array.
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      shell::panic(std::string("the system random generator failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string_view as_text(const auto& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool unicode_blank(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Unicode white space removed at both ends of valid UTF-8.
std::string trim_unicode_blanks(const std::string& text) {
  // `begin` at the text's size means that only blanks were seen so far; `end` moves past each
  // other character. For "  ab " they stop at 2 and 4, giving "ab"; for blanks alone `end` stays 0
  // and the result is empty.
  std::size_t begin = text.size(), end = 0, pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    auto c = text::next_code_point(text, pos);
    if (c && unicode_blank(*c)) continue;
    if (begin == text.size()) begin = at;
    end = pos;
  }
  return begin >= end ? std::string() : text.substr(begin, end - begin);
}

ZuvevuError cancelled() { return {ZuvevuErrorCode::Cancelled, std::string(kCancelledText)}; }

// Reads the probe's status and stops before any body.
class StatusReader final : public ResponseReader {
 public:
  ReadOn on_head(const HttpHead& head) override {
    status = head.status;
    return ReadOn::Stop;
  }
  ReadOn on_data(std::string_view) override { return ReadOn::Stop; }
  int status = 0;
};

// From the probe through the code exchange: the portal's grant.
std::expected<TokenGrant, ZuvevuError> run_attempt(
    PortalClient& client, const std::shared_ptr<std::atomic<bool>>& cancel) {
  // The probe comes first, so an unreachable or unsupported portal ends the attempt before a port
  // is bound or a browser window opens.
  if (auto probed = probe_authorize_page(client); !probed)
    return std::unexpected(to_zuvevu_error(std::move(probed.error())));
  // Only the challenge goes into the browser's address; the verifier stays in this function until
  // the token request, where the portal can hash it and compare.
  const PkcePair pkce = make_pkce();
  const std::string state = make_sign_in_state();
  auto listener = bind_loopback_listener();
  if (!listener)
    return std::unexpected(ZuvevuError{
        ZuvevuErrorCode::LocalIo,
        fmt::format("Die Anmeldung konnte nicht vorbereitet werden ({}).", listener.error())});
  // The listener must be bound already, since its port is part of this address. The grant below
  // repeats the same string, because OAuth expects both to match.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port());
  const std::string url = build_authorize_url(client, redirect_uri, state, pkce.challenge);
  {
    // Storing the address before the browser opens lets `reopen_browser` use it from then on.
    // Comparing the flag pointers makes sure that the slot still holds this attempt.
    std::lock_guard lock(client.sign_in_mutex);
    if (client.pending_sign_in && client.pending_sign_in->cancel == cancel)
      client.pending_sign_in->authorize_url = url;
  }
  if (auto opened = browser_error(open_in_browser(client, url)); !opened)
    return std::unexpected(std::move(opened.error()));

  // The blocking task owns the listener from here; dropped unrun, it still closes it.
  auto owned = std::make_shared<LoopbackListener>(std::move(*listener));
  const auto wait =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(client.sign_in_wait);
  auto now = client.now;
  // Blocks this thread until the background task ends. A missing outcome means that the task
  // itself failed; otherwise `kind` tells how the wait ended, and `text` holds the code for `Code`
  // or the message for `LocalIo`.
  auto outcome =
      shell::start_blocking_with(
          client.spawn_blocking,
          [owned, state, wait, cancel, now, stop = client.stop]() -> LoopbackOutcome {
            return run_loopback_server(std::move(*owned), state, wait, cancel, now, stop);
          })
          .wait();
  owned.reset();
  if (!outcome)
    return std::unexpected(ZuvevuError{ZuvevuErrorCode::LocalIo,
                                       "Hintergrundaufgabe fehlgeschlagen: " + outcome.error()});
  using Kind = LoopbackOutcome::Kind;
  switch (outcome->kind) {
    case Kind::Denied:
      return std::unexpected(
          ZuvevuError{ZuvevuErrorCode::Denied, "Die Anmeldung wurde im Browser abgebrochen."});
    case Kind::TimedOut:
      return std::unexpected(ZuvevuError{ZuvevuErrorCode::TimedOut,
                                         "Die Anmeldung wurde nicht rechtzeitig abgeschlossen."});
    case Kind::Cancelled:
      return std::unexpected(cancelled());
    case Kind::LocalIo:
      return std::unexpected(ZuvevuError{ZuvevuErrorCode::LocalIo, outcome->text});
    case Kind::Code:
      break;
  }
  // A plain json object writes its keys sorted, as the portal's grants expect.
  const nlohmann::json grant = {{"client_id", std::string(kClientId)},
                                {"code", outcome->text},
                                {"code_verifier", pkce.verifier},
                                {"grant_type", "authorization_code"},
                                {"redirect_uri", redirect_uri}};
  auto granted = request_token(client, grant);
  if (!granted) return std::unexpected(to_zuvevu_error(std::move(granted.error())));
  return std::move(*granted);
}

}  // namespace

// Each full group of three bytes becomes four characters of six bits. One left-over byte gives two
// characters and two give three, the unused low bits being zero, so 32 bytes yield 43 characters
// and 24 yield 32.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

// The hash is taken over the verifier's 43 characters, not over the 32 raw bytes, since the text
// is what the portal receives.
PkcePair make_pkce() {
  PkcePair pair;
  pair.verifier = base64url(as_text(random_bytes<32>()));
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  ::SHA256(reinterpret_cast<const unsigned char*>(pair.verifier.data()), pair.verifier.size(),
           digest.data());
  pair.challenge = base64url(as_text(digest));
  return pair;
}

std::string make_sign_in_state() { return base64url(as_text(random_bytes<24>())); }

std::string sign_in_device_name(const std::optional<std::string>& name) {
  // Control characters go first and without a limit, so that blanks hidden behind them are trimmed
  // too and leading blanks use up none of the 64 characters. The cut comes last.
  const std::string cleaned =
      trim_unicode_blanks(strip_control_chars(name.value_or(""), std::string::npos));
  if (cleaned.empty()) return "Dieser Computer";
  return strip_control_chars(cleaned, 64);
}

std::string build_authorize_url(const PortalClient& client, const std::string& redirect_uri,
                                const std::string& state, const std::string& challenge) {
  return portal_url(client, kAuthorizePath,
                    {{"client_id", std::string(kClientId)},
                     {"response_type", "code"},
                     {"redirect_uri", redirect_uri},
                     {"state", state},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "S256"},
                     {"device_name", sign_in_device_name(client.device_name)},
                     {"platform", "linux"}});
}

std::expected<void, PortalError> probe_authorize_page(PortalClient& client) {
  HttpRequest request;
  request.method = "HEAD";
  request.url = portal_url(client, kAuthorizePath);
  request.total_timeout = kRequestTimeout;
  request.stop = client.stop;
  StatusReader reader;
  auto sent = client.http->perform(request, reader);
  // The status decides, not the result of `perform`: the reader stops the transfer on purpose once
  // the head is in. That result only supplies the reason for the log.
  if (reader.status == 0) {
    log::warn(kSignInTarget, "[desktop] the portal's sign-in page cannot be reached: {}",
              sent ? std::string("no answer") : sent.error());
    return std::unexpected(PortalError{.kind = PortalErrorKind::Offline});
  }
  // Any other answer, a redirect or a server error included, means the page exists.
  if (reader.status == 404)
    return std::unexpected(PortalError{.kind = PortalErrorKind::UnsupportedPortal});
  return {};
}

std::expected<void, PortalError> revoke_token(PortalClient& client,
                                              const std::string& refresh_token) {
  nlohmann::ordered_json body;
  body["client_id"] = std::string(kClientId);
  body["refresh_token"] = refresh_token;
  PortalRequest request;
  request.method = "POST";
  request.path = std::string(kRevokePath);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.total_timeout = kRevokeTimeout;
  request.body_limit = kRevokeBodyLimit;
  auto response = send_portal_request(client, request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->ok()) return std::unexpected(portal_error_of(*response));
  return {};
}

std::expected<void, ZuvevuError> browser_error(const std::expected<void, std::string>& opened) {
  if (opened) return {};
  log::warn(kSignInTarget, "[desktop] the browser could not be opened: {}", opened.error());
  return std::unexpected(
      ZuvevuError{ZuvevuErrorCode::Browser, "Der Browser konnte nicht geöffnet werden."});
}

std::expected<SessionSnapshot, ZuvevuError> sign_in(PortalClient& client) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // Check and claim happen under one lock, so of two simultaneous calls one gets the slot and
    // the other `Busy`, before the session is touched.
    std::lock_guard lock(client.sign_in_mutex);
    if (client.pending_sign_in)
      return std::unexpected(
          ZuvevuError{ZuvevuErrorCode::Busy, "Es läuft bereits eine Anmeldung."});
    client.pending_sign_in = std::make_shared<SignInAttempt>(SignInAttempt{cancel, std::nullopt});
  }
  {
    // The stored session is restored first, so that a failed attempt falls back to it. The slot is
    // already filled and the snapshot reads it, so this event can report the running attempt.
    std::lock_guard lock(client.session_mutex);
    restore_session(client, client.session);
    emit_session_event(client, snapshot_session(client, client.session));
  }

  auto granted = run_attempt(client, cancel);

  // The slot is emptied before the session lock is taken: never the other way round.
  {
    std::lock_guard lock(client.sign_in_mutex);
    client.pending_sign_in.reset();
  }
  std::expected<SessionSnapshot, ZuvevuError> answer = std::unexpected(cancelled());
  {
    // The flag can no longer change here: `cancel_sign_in` finds it only through the slot, which
    // this attempt has left. Both loads below therefore agree. A failed or cancelled attempt
    // leaves the session's fields as they are.
    std::lock_guard lock(client.session_mutex);
    Session& session = client.session;
    if (!granted) {
      answer = std::unexpected(std::move(granted.error()));
    } else if (cancel->load()) {
      // Cancelled while the code was exchanged: the new tokens must not outlive the attempt.
      (void)revoke_token(client, granted->refresh_token);
      answer = std::unexpected(cancelled());
    } else {
      // The session it replaces is dropped, not revoked: its answer waits for no portal call.
      persist_session(client, session,
                      Account{granted->refresh_token, granted->user_id, granted->email, 1});
      session.access = AccessToken{granted->access_token, client.now() + granted->lifetime};
      session.expired = false;
    }
    const SessionSnapshot snapshot = snapshot_session(client, session);
    // Sent on failure too, since the slot has been emptied and listeners would otherwise still
    // take the attempt as running.
    emit_session_event(client, snapshot);
    if (granted && !cancel->load()) answer = snapshot;
  }
  return answer;
}

// Only raises the flag; the slot stays taken until `sign_in` empties it. Until then a new sign-in
// gets `Busy` and a second cancel returns true again.
bool cancel_sign_in(PortalClient& client) {
  std::lock_guard lock(client.sign_in_mutex);
  if (!client.pending_sign_in) return false;
  (void)client.pending_sign_in->cancel->exchange(true, std::memory_order_seq_cst);
  return true;
}

std::expected<void, ZuvevuError> reopen_browser(PortalClient& client) {
  // The address is copied under the mutex and opened after its release, so a slow opener blocks
  // neither a cancel nor a snapshot. No attempt and an attempt without an address end in the same
  // error.
  std::optional<std::string> url;
  {
    std::lock_guard lock(client.sign_in_mutex);
    if (client.pending_sign_in) url = client.pending_sign_in->authorize_url;
  }
  if (!url)
    return std::unexpected(ZuvevuError{ZuvevuErrorCode::Invalid, "Es läuft keine Anmeldung."});
  return browser_error(open_in_browser(client, *url));
}

SessionSnapshot session_status(PortalClient& client) {
  std::lock_guard lock(client.session_mutex);
  restore_session(client, client.session);
  return snapshot_session(client, client.session);
}

std::expected<SessionSnapshot, ZuvevuError> sign_out(PortalClient& client) {
  // A sign-in still running goes on and may sign the user in afterwards.
  std::optional<std::string> refresh;
  std::optional<std::string> delete_error;
  SessionSnapshot snapshot;
  {
    std::lock_guard lock(client.session_mutex);
    Session& session = client.session;
    // Without this, a sign-out as the first call would find no account and so no token to revoke.
    // The token is copied out before the account is reset.
    restore_session(client, session);
    if (session.account) refresh = session.account->refresh_token;
    session.account.reset();
    session.access.reset();
    session.expired = false;
    session.persisted = false;
    auto vault = client.vault;
    // The session lock stays held during the removal, so a sign-in finishing at the same time
    // cannot store its new account in between and have it deleted.
    auto removed = shell::start_blocking_with(client.spawn_blocking, [vault] {
                     return vault->remove();
                   }).wait();
    if (!removed)
      delete_error = "Hintergrundaufgabe fehlgeschlagen: " + removed.error();
    else if (!*removed)
      delete_error = removed->error();
    if (delete_error) {
      log::warn(kSignInTarget, "[desktop] the stored portal sign-in could not be removed: {}",
                *delete_error);
      session.notice = fmt::format(
          "Der gespeicherte Eintrag im Schlüsselbund konnte nicht gelöscht werden ({}).",
          *delete_error);
    } else {
      session.notice.reset();
    }
    snapshot = snapshot_session(client, session);
    emit_session_event(client, snapshot);
  }
  // Revoked last and outside the lock: the session has ended and the event is out, so a slow
  // portal delays only this call's return. The error returned below does not undo the sign-out.
  if (refresh) (void)revoke_token(client, *refresh);
  if (delete_error)
    return std::unexpected(ZuvevuError{
        ZuvevuErrorCode::Keychain,
        fmt::format("Du bist abgemeldet, aber der Eintrag im Schlüsselbund konnte nicht gelöscht "
                    "werden ({}).",
                    *delete_error)});
  return snapshot;
}

}  // namespace diver::zuvevu
