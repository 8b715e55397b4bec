/*
 * Carries requests to the portal and translates what comes back into typed results or errors for
 * the user. A request becomes a URL and an HTTP call, its answer is collected by a size-limited
 * reader, and a status outside success is mapped first to a portal error and then to a message.
 * The shared client is built on first use from the optional setup and stored in the plugin state
 * under its mutex. HTTP error statuses count as delivered answers, so callers check the status
 * before they use the body.
 */
#include "zuvevu/api.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "build_config.h"
#include "context/app_config.h"
#include "logging/log.h"
#include "platform/opener.h"
#include "shell/app.h"
#include "zuvevu/texts.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

using log::kApiTarget;
// Limit passed to `strip_control_chars` for texts from an error answer, which may end up in a
// message to the user.
constexpr std::size_t kErrorTextChars = 300;

bool blank(std::string_view text) {
  // Empty text also finds nothing and counts as blank, so `text_or` replaces it with the fallback.
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string text_or(const std::string& portal_text, std::string_view fallback) {
  return blank(portal_text) ? std::string(fallback) : portal_text;
}

std::string rate_limit_message(std::optional<std::uint64_t> seconds) {
  if (!seconds) return "Zu viele Anfragen.";
  // Rounds up to whole minutes: 60 seconds give 1, 61 give 2. Adding the remainder separately
  // avoids the overflow that adding 59 first could cause near the maximum. Zero seconds would give
  // 0 and are raised to 1 below.
  std::uint64_t minutes = *seconds / 60 + (*seconds % 60 != 0 ? 1 : 0);
  if (minutes < 1) minutes = 1;
  return fmt::format("Zu viele Anfragen. Versuche es in {} Min. erneut.", minutes);
}

std::optional<std::string> device_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The extra zeroed byte leaves room for the terminator after a name of maximum length.
  if (::gethostname(name, sizeof(name)) != 0) return std::nullopt;
  std::string text(name);
  // A name that cleaning would change is dropped altogether, so the device is either named exactly
  // or not at all.
  if (text.empty() || strip_control_chars(text, text.size()) != text) return std::nullopt;
  return text;
}

// Reads the answer head and body within the limit, refusing redirects.
class LimitedReader final : public ResponseReader {
 public:
  explicit LimitedReader(std::size_t limit) : limit_(limit) {}

  ReadOn on_head(const HttpHead& head) override {
    response.status = head.status;
    response.headers = head.headers;
    response.retry_after = read_retry_after(head.header("Retry-After"));
    // Every 3xx status ends the transfer with a protocol error, and no body is read.
    if (head.status >= 300 && head.status <= 399) {
      failure = protocol_error(std::string(kRedirectText));
      return ReadOn::Stop;
    }
    // A declared length over the limit stops the transfer before any body arrives. Without a
    // declared length, `on_data` does the limiting.
    if (auto length = head.content_length(); length && *length > limit_) return over_limit();
    return ReadOn::Continue;
  }

  ReadOn on_data(std::string_view piece) override {
    // Counted again for each piece, as the length may be missing from the head. With a limit of
    // 100 and 90 bytes held, a piece of 10 is accepted and one of 11 stops the read, so the body
    // does not exceed the limit.
    if (response.body.size() + piece.size() > limit_) return over_limit();
    response.body.append(piece);
    return ReadOn::Continue;
  }

  PortalResponse response;
  std::optional<PortalError> failure;

 private:
  // A success answer over the limit is unusable; an error answer is mapped without its body.
  ReadOn over_limit() {
    // For an error status `failure` stays unset and the body is emptied, so the mapping has the
    // status and headers to go by.
    if (response.ok()) failure = protocol_error(std::string(kTooLargeText));
    response.body.clear();
    return ReadOn::Stop;
  }
  std::size_t limit_;
};

// Needs the raw text beside the parsed URL, because the slash test looks at what was written:
// "https:portal" has no slash after its colon and is refused whatever the parser makes of it.
// Plain http is accepted for the three loopback hosts alone.
std::expected<void, std::string> check_origin(std::string_view text,
                                              const navigation::Url& origin) {
  const auto colon = text.find(':');
  // The length test guards the index when the colon is the last character.
  const bool slash_after_scheme =
      colon != std::string_view::npos && colon + 1 < text.size() && text[colon + 1] == '/';
  const bool loopback =
      origin.host == "localhost" || origin.host == "127.0.0.1" || origin.host == "::1";
  if (!slash_after_scheme || !origin.has_authority ||
      !(origin.scheme == "https" || (origin.scheme == "http" && loopback)))
    return std::unexpected(std::string(kHttpsText));
  return {};
}

std::string origin_serialization(const navigation::Url& origin) {
  std::string host =
      origin.host.find(':') != std::string::npos ? "[" + origin.host + "]" : origin.host;
  std::string out = origin.scheme + "://" + host;
  if (origin.port) out += fmt::format(":{}", *origin.port);
  return out;
}

}  // namespace

PortalError protocol_error(std::string text) {
  return PortalError{.kind = PortalErrorKind::Protocol, .text = std::move(text)};
}

PortalErrorBody parse_error_body(std::string_view body) {
  PortalErrorBody out;
  // Invalid or empty text gives a discarded value instead of an exception. That is not an object
  // either, so the next test returns an empty result and the status alone decides the error.
  const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return out;
  // A missing key and a value of another type are treated alike, as no text.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return strip_control_chars(found->get_ref<const std::string&>(), kErrorTextChars);
  };
  out.error = text("error");
  out.code = text("code");
  if (auto found = value.find("retryAfter"); found != value.end() && found->is_number_integer()) {
    // JSON integers may be held signed or unsigned. A negative number is ignored, since converting
    // it would give an enormous wait.
    if (found->is_number_unsigned())
      out.retry_after = found->get<std::uint64_t>();
    else if (found->get<std::int64_t>() >= 0)
      out.retry_after = static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return out;
}

// Accepts whole seconds only: "120" gives 120 and " +30 " gives 30. The date form of the header
// contains letters and gives none, as do negative numbers.
std::optional<std::uint64_t> read_retry_after(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    // Compared as unsigned, since a plain char may be negative for bytes above 0x7F.
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
  }
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text == "+" || text == "-") return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // A number too large for 64 bits gives none rather than a wrapped, much shorter wait.
    if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

// The order of the tests matters: specific codes come before the general rule for the same status,
// so 401 with "session_expired" is told apart from a plain 401. Portal text is kept just for the
// kinds whose message can show it; the others get fixed wording later.
PortalError status_to_portal_error(int status, const PortalErrorBody& body,
                                   std::optional<std::uint64_t> header_retry_after) {
  const std::string code = body.code.value_or("");
  const std::string text = body.error.value_or("");
  using K = PortalErrorKind;
  if ((status == 401 || status == 403) && code == "mfa_required") return {.kind = K::MfaRequired};
  if (status == 401 && (code == "session_expired" || code == "session_idle"))
    return {.kind = K::SessionExpired, .text = text};
  if (status == 401) return {.kind = K::Unauthorized};
  if (status == 403 && code == "ip_blocked") return {.kind = K::IpBlocked};
  if (status == 403) return {.kind = K::Forbidden, .text = text};
  if (status == 404) return {.kind = K::NotFound};
  if (status == 413) return {.kind = K::TooLarge};
  if (status == 415) return {.kind = K::UnsupportedType, .text = text};
  // The wait named in the body wins over the header: body 30 and header 60 give 30. With neither,
  // the message names no time.
  if (status == 429)
    return {.kind = K::RateLimited,
            .retry_after = body.retry_after ? body.retry_after : header_retry_after};
  // Collects the remaining 4xx statuses, such as 400 or 409.
  if (status >= 400 && status <= 499) return {.kind = K::Rejected, .text = text};
  // The number is kept here because `to_zuvevu_error` still has to separate 502 to 504 from the
  // rest.
  return {.kind = K::ServerStatus, .text = text, .status = status};
}

ZuvevuError to_zuvevu_error(PortalError error) {
  using K = PortalErrorKind;
  using C = ZuvevuErrorCode;
  switch (error.kind) {
    case K::Offline:
      return {
          C::Offline,
          "Keine Verbindung zum Portal. Prüfe deine Internetverbindung und versuche es erneut."};
    // Both kinds mean that the user has to sign in again, so they share one code and text.
    case K::Unauthorized:
    case K::InvalidGrant:
      return {C::SessionExpired, std::string(kSessionExpiredText)};
    case K::MfaRequired:
      return {C::MfaRequired, "Das Portal verlangt deinen Bestätigungscode. Melde dich erneut an."};
    case K::SessionExpired:
      return {C::SessionExpired, text_or(error.text, kSessionExpiredText)};
    case K::IpBlocked:
      return {C::IpBlocked, "Zugriff nur aus dem Firmennetz"};
    case K::Forbidden:
      return {C::Forbidden, text_or(error.text, "Dafür fehlt dir die Berechtigung.")};
    case K::NotFound:
      return {C::NotFound, "Nicht gefunden. Die Datei wurde möglicherweise gelöscht."};
    case K::UnsupportedPortal:
      return {C::UnsupportedPortal,
              "Dieses Portal unterstützt die Anmeldung der Desktop-App noch nicht."};
    case K::TooLarge:
      return {C::TooLarge, "Die Datei ist zu gross (höchstens 50 MB, Bilder höchstens 8 MB)."};
    case K::UnsupportedType:
      return {C::UnsupportedType, text_or(error.text, "Dieser Dateityp wird nicht angenommen.")};
    case K::Rejected:
      return {C::Rejected, text_or(error.text, "Das Portal hat die Anfrage abgelehnt.")};
    case K::RateLimited:
      return {C::RateLimited, rate_limit_message(error.retry_after)};
    case K::ServerStatus:
      // 502, 503 and 504 are reported as unavailable, other statuses such as 500 as a server
      // error.
      if (error.status >= 502 && error.status <= 504)
        return {C::Unavailable,
                text_or(error.text, "Die Firmenablage ist gerade nicht verfügbar.")};
      return {
          C::Server,
          text_or(error.text, "Das Portal hat einen Fehler gemeldet. Versuche es später erneut.")};
    case K::Protocol:
      // The text reaches the user as it was given, so whoever creates a protocol error must supply
      // displayable wording.
      return {C::Protocol, std::move(error.text)};
    case K::LocalIo:
      return {C::LocalIo, std::move(error.text)};
  }
  // Reached only by a value outside the enumerators handled above.
  return {C::Server, "Das Portal hat einen Fehler gemeldet. Versuche es später erneut."};
}

std::string portal_label_of(const navigation::Url& origin) {
  if (origin.host.empty()) return "Portal";
  // Brackets keep an IPv6 host apart from its port, as in "[::1]:8080". Unlike the origin text,
  // the label has no scheme.
  std::string host =
      origin.host.find(':') != std::string::npos ? "[" + origin.host + "]" : origin.host;
  if (origin.port) return fmt::format("{}:{}", host, *origin.port);
  return host;
}

// Checks for a client under the lock, builds one without it and checks again before storing. Two
// threads may therefore build at once; the first to store wins and the other's client is dropped,
// so all callers share one. Errors return before anything is stored, which lets a later call
// retry.
std::expected<std::shared_ptr<PortalClient>, ZuvevuError> get_portal_client(Zuvevu& state,
                                                                            const shell::App& app) {
  std::shared_ptr<const PortalSetup> setup;
  {
    // Held just long enough to copy two pointers, because opening the credential store may wait on
    // its service. The copied pointer keeps the setup alive after unlocking.
    std::lock_guard lock(state.mutex);
    if (state.client) return state.client;
    setup = state.setup;
  }
  // An empty setup makes each optional hook below fall back to the real transport, vault, browser
  // opener and clock.
  if (!setup) setup = std::make_shared<const PortalSetup>();

  TransportSettings settings = setup->transport;
  settings.user_agent = fmt::format("ZuvevuRavudDesktop/{}", DIVER_VERSION);
  auto http =
      setup->make_transport ? setup->make_transport(settings) : make_curl_transport(settings);
  if (!http) return std::unexpected(to_zuvevu_error(protocol_error(http.error())));

  const std::string origin_text =
      setup->origin.empty() ? std::string(context::portal_origin_text()) : setup->origin;
  auto origin = navigation::parse_url(origin_text);
  if (!origin) return std::unexpected(to_zuvevu_error(protocol_error(std::string(kHttpsText))));
  if (auto checked = check_origin(origin_text, *origin); !checked)
    return std::unexpected(to_zuvevu_error(protocol_error(checked.error())));

  auto client = std::make_shared<PortalClient>();
  client->origin = *origin;
  // Must be set before the vault is opened, which is addressed by this text, and requests build
  // their URLs from it. The normalised form drops any path in the configured text.
  client->origin_text = origin_serialization(*origin);
  client->http = std::move(*http);
  client->portal_label = portal_label_of(*origin);
  client->device_name = device_name();

  // Opening the credential store talks to its service: a managed wait on a worker.
  auto vault = shell::block_in_place([&] {
    return setup->open_vault ? setup->open_vault(kVaultService, client->origin_text)
                             : open_keychain_vault(kVaultService, client->origin_text);
  });
  if (vault) {
    client->vault = std::move(*vault);
  } else {
    // Not fatal: the client is still built, with a vault that carries the reason it is
    // unavailable.
    log::warn(kApiTarget, "[desktop] the credential store cannot be opened: {}", vault.error());
    client->vault = std::make_shared<UnavailableVault>(vault.error());
  }

  // The client lives inside the app's state: it holds the app weakly.
  std::weak_ptr<shell::AppCore> core = app.core();
  if (setup->open_browser) {
    client->browser_opener = setup->open_browser;
  } else {
    // The closure owns the opener, which therefore lives as long as the client's hook.
    client->browser_opener = [opener = platform::make_system_opener()](
                                 const std::string& url) -> std::expected<void, std::string> {
      return opener->open_with_system_handler(url);
    };
  }
  // Once the app is gone, the event is dropped without an error.
  client->session_emitter = [core](const SessionSnapshot& snapshot) {
    if (auto alive = core.lock())
      shell::App(alive).emit_to("files", kSessionEvent, session_snapshot_to_json(snapshot));
  };
  // False means that the work was not started, which includes the case of an app that has already
  // ended.
  client->spawn_blocking = [core](std::function<void()> work) {
    auto alive = core.lock();
    return alive && shell::App(alive).runtime().spawn_blocking(std::move(work));
  };
  client->stop = app.runtime().stop_token();
  // The default clock is monotonic, so changes to the system time do not shift intervals measured
  // with it.
  client->now = setup->now ? setup->now : [] { return std::chrono::steady_clock::now(); };

  std::lock_guard lock(state.mutex);
  // Another thread may have stored its client in the meantime; that one is kept and returned.
  if (!state.client) state.client = std::move(client);
  return state.client;
}

// The path is appended unencoded and must already be valid, while query names and values are
// encoded. Pairs a=1 and b=2 on path "/x" give "/x?a=1&b=2"; an empty query adds no question mark.
std::string portal_url(const PortalClient& client, std::string_view path, const QueryPairs& query) {
  std::string url = client.origin_text + std::string(path);
  for (std::size_t i = 0; i < query.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += navigation::form_urlencode(query[i].first) + "=" +
           navigation::form_urlencode(query[i].second);
  }
  return url;
}

// Succeeds for any complete answer, including 404 or 500; callers must test `ok()` themselves.
std::expected<PortalResponse, PortalError> send_portal_request(PortalClient& client,
                                                               const PortalRequest& request) {
  HttpRequest http;
  http.method = request.method;
  http.url = portal_url(client, request.path, request.query);
  http.headers = request.headers;
  http.bearer = request.bearer;
  http.body = request.body;
  http.total_timeout = request.total_timeout;
  http.body_source = request.body_source;
  http.body_source_length = request.body_source_length;
  http.cancel = request.cancel;
  // A transfer can be ended from two sides: by this request's own cancel handle and by the
  // runtime's stop token, which the client's requests share.
  http.stop = client.stop;
  LimitedReader reader(request.body_limit);
  auto sent = client.http->perform(http, reader);
  // Looked at before the transfer result, since a reader that stops the transfer has the precise
  // reason, which would otherwise be reported as offline.
  if (reader.failure) return std::unexpected(std::move(*reader.failure));
  if (!sent || *sent == TransferEnd::Cancelled) {
    // The path only: the query and the headers stay out of the log.
    log::warn(kApiTarget, "[desktop] portal request {} {} failed: {}", request.method, request.path,
              sent ? std::string("cancelled") : sent.error());
    // Cancellation and a broken connection give the same kind, so callers cannot tell them apart
    // by the error; the log line does.
    return std::unexpected(PortalError{.kind = PortalErrorKind::Offline});
  }
  return std::move(reader.response);
}

PortalError portal_error_of(const PortalResponse& response) {
  return status_to_portal_error(response.status, parse_error_body(response.body),
                                response.retry_after);
}

// Fetches and parses in one step, where a transport failure, an error status and unreadable JSON
// each end with their own error. `filter` is handed to the parser and may drop parts while
// reading.
std::expected<nlohmann::json, PortalError> get_portal_json(
    PortalClient& client, std::string_view path, const QueryPairs& query, const std::string& token,
    const nlohmann::json::parser_callback_t& filter) {
  PortalRequest request;
  request.path = std::string(path);
  request.query = query;
  request.headers = {{"Accept", "application/json"}};
  request.bearer = token;
  request.total_timeout = kRequestTimeout;
  request.body_limit = kJsonBodyLimit;
  auto response = send_portal_request(client, request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->ok()) return std::unexpected(portal_error_of(*response));
  auto value = nlohmann::json::parse(response->body, filter, /*allow_exceptions=*/false);
  // An empty body also ends here, even with a success status.
  if (value.is_discarded())
    return std::unexpected(protocol_error(
        fmt::format("Die Antwort des Portals hat nicht das erwartete Format ({}).", path)));
  return value;
}

std::expected<std::string, PortalError> fetch_portal_image(
    PortalClient& client, std::string_view path, const QueryPairs& query, const std::string& token,
    const std::vector<ImageKind>& accepted, std::size_t limit) {
  PortalRequest request;
  request.path = std::string(path);
  request.query = query;
  request.headers = {{"Accept", "image/*"}};
  request.bearer = token;
  request.total_timeout = kRequestTimeout;
  request.body_limit = limit;
  auto response = send_portal_request(client, request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->ok()) return std::unexpected(portal_error_of(*response));
  const std::string_view body = response->body;
  std::optional<ImageKind> kind;
  // The leading bytes decide the type, not the header sent with them. WebP has "RIFF" at 0 and
  // "WEBP" at 8, with four bytes between that are not compared; its length test must come first
  // because `substr` throws when the start lies past the end.
  if (body.size() >= 8 && body.starts_with("\x89PNG\r\n\x1a\n"))
    kind = ImageKind::Png;
  else if (body.size() >= 3 && body.starts_with("\xFF\xD8\xFF"))
    kind = ImageKind::Jpeg;
  else if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP")
    kind = ImageKind::Webp;
  // A recognised image of a kind the caller did not ask for fails just like unknown data.
  if (!kind || std::find(accepted.begin(), accepted.end(), *kind) == accepted.end())
    return std::unexpected(protocol_error("Das Portal hat kein passendes Bild geliefert."));
  return std::move(response->body);
}

// None means that the entry is to be skipped: it lacks a usable organisation, has an invalid id or
// belongs to a guest.
std::optional<Membership> read_membership(const nlohmann::json& element) {
  if (!element.is_object() || element.empty()) return std::nullopt;
  auto organization = element.find("organization");
  if (organization == element.end() || !organization->is_object() || organization->empty())
    return std::nullopt;
  auto id = organization->find("id");
  auto name = organization->find("name");
  if (id == organization->end() || !id->is_string() || name == organization->end() ||
      !name->is_string())
    return std::nullopt;
  // Stands when the role is missing or not a string.
  std::string role = "member";
  if (auto given = element.find("role"); given != element.end() && given->is_string()) {
    // Cleaned like every other portal text, not only cut: the page shows it as it is.
    role = strip_control_chars(given->get_ref<const std::string&>(), 32);
    // Compared after cleaning, so the test sees the same text that the page would show.
    if (role == "guest") return std::nullopt;
  }
  // The checked form of the id is what gets stored, not the raw text.
  auto checked = checked_uuid(id->get_ref<const std::string&>(), "Firmen-ID");
  if (!checked) return std::nullopt;
  return Membership{std::move(*checked),
                    strip_control_chars(name->get_ref<const std::string&>(), 120), std::move(role)};
}

std::expected<std::vector<Membership>, PortalError> fetch_memberships(PortalClient& client,
                                                                      const std::string& token) {
  auto answer = get_portal_json(client, "/api/organizations", {}, token);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const nlohmann::json& value = *answer;
  // The key must be known to exist before the constant object is indexed, as a missing key there
  // is undefined behaviour.
  if (!value.is_object() || !value.contains("memberships") || !value["memberships"].is_array())
    return std::unexpected(
        protocol_error("Die Antwort des Portals hat nicht das erwartete Format (memberships)."));
  std::vector<Membership> memberships;
  for (const auto& element : value["memberships"]) {
    // An unusable entry is left out without failing the rest, so the list may be shorter than the
    // answer or empty.
    if (auto membership = read_membership(element)) memberships.push_back(std::move(*membership));
  }
  return memberships;
}

}  // namespace diver::zuvevu
