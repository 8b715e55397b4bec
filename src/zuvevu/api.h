// The portal client: the one HTTP client every portal request of the account goes through, the
// portal's address and label, the credential entry and the session (session.h).
//
// Every request runs the same steps: the URL is the portal origin with the given path (and form-
// encoded query pairs); a 3xx answer is refused, never followed; the Retry-After header is read;
// the body is read up to a limit; an error status becomes a `PortalError` by the portal's error
// body. `to_zuvevu_error` turns a `PortalError` into what a command answers.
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
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "navigation/url.h"
#include "shell/blocking_wait.h"
#include "zuvevu/error.h"
#include "zuvevu/http.h"
#include "zuvevu/session.h"
#include "zuvevu/vault.h"

namespace diver::shell {
class App;
struct AppCore;
}  // namespace diver::shell

namespace diver::zuvevu {

struct Zuvevu;

enum class PortalErrorKind {
  Offline,
  Unauthorized,
  MfaRequired,
  SessionExpired,
  IpBlocked,
  InvalidGrant,
  Forbidden,
  NotFound,
  UnsupportedPortal,
  TooLarge,
  UnsupportedType,
  Rejected,
  RateLimited,
  ServerStatus,
  Protocol,
  LocalIo,
};

struct PortalError {
  PortalErrorKind kind = PortalErrorKind::Offline;
  // The portal's `error` text (SessionExpired, Forbidden, UnsupportedType, Rejected,
  // ServerStatus) or the German text (Protocol, LocalIo); empty when there is none.
  std::string text;
  std::optional<std::uint64_t> retry_after;  // RateLimited
  int status = 0;                            // ServerStatus
  bool operator==(const PortalError&) const = default;
};

PortalError protocol_error(std::string text);

inline constexpr std::string_view kRedirectText =
    "Das Portal hat auf eine andere Adresse verwiesen.";
inline constexpr std::string_view kTooLargeText = "Die Antwort des Portals ist zu gross.";
inline constexpr std::string_view kHttpsText = "Das Portal muss über https erreichbar sein.";

inline constexpr std::size_t kJsonBodyLimit = 4'194'304;
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// The portal's JSON error body; every field optional, texts cleaned of control characters and cut
// to 300 characters.
struct PortalErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> code;
  std::optional<std::uint64_t> retry_after;
  bool operator==(const PortalErrorBody&) const = default;
};

[[nodiscard]] PortalErrorBody parse_error_body(std::string_view body);
// Seconds of a Retry-After value; none for a date, a sign alone or anything else.
[[nodiscard]] std::optional<std::uint64_t> read_retry_after(std::optional<std::string_view> value);
[[nodiscard]] PortalError status_to_portal_error(int status, const PortalErrorBody& body,
                                                 std::optional<std::uint64_t> header_retry_after);
[[nodiscard]] ZuvevuError to_zuvevu_error(PortalError error);

// How the portal client is put together. The program uses the defaults; tests point the client at
// a loopback portal, an in-memory entry and a clock of their own.
struct PortalSetup {
  std::string origin;  // empty: the portal compiled into this build
  TransportSettings transport;
  // Builds the HTTP client (none: libcurl).
  std::function<std::expected<std::shared_ptr<HttpTransport>, std::string>(
      const TransportSettings&)>
      make_transport;
  // Opens the credential entry of service and user (none: the Secret Service).
  std::function<std::expected<std::shared_ptr<Vault>, std::string>(std::string_view service,
                                                                   std::string_view user)>
      open_vault;
  std::function<std::chrono::steady_clock::time_point()> now;  // none: the monotonic clock
  // Opens an address in the browser (none: the system's default handler).
  std::function<std::expected<void, std::string>(const std::string& url)> open_browser;
};

struct SignInAttempt;

struct PortalClient {
  navigation::Url origin;
  std::string origin_text;  // "https://host[:port]", also the credential entry's user name
  std::shared_ptr<HttpTransport> http;
  std::string portal_label;
  std::optional<std::string> device_name;
  std::chrono::seconds sign_in_wait{300};
  std::shared_ptr<Vault> vault;
  std::function<std::expected<void, std::string>(const std::string& url)> browser_opener;
  std::function<void(const SessionSnapshot&)> session_emitter;
  // Runs work on the runtime's blocking pool; false when it could not be queued.
  std::function<bool(std::function<void()>)> spawn_blocking;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The runtime's stop: the program is ending, and every request and wait of the client ends.
  std::stop_token stop;

  // The session; held across the token request and the credential store's calls. A command
  // that waits for it (behind a refresh, say) waits as a managed wait and holds no worker.
  shell::TaskMutex session_mutex;
  Session session;

  std::mutex sign_in_mutex;
  std::shared_ptr<SignInAttempt> pending_sign_in;
};

// The shared client of the state, built on first use; "protocol" when it cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<PortalClient>, ZuvevuError> get_portal_client(
    Zuvevu& state, const shell::App& app);

// "host" or "host:port" of an origin; "Portal" without a host.
std::string portal_label_of(const navigation::Url& origin);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The portal origin with `path` (starting with "/") and the pairs form-encoded as its query.
std::string portal_url(const PortalClient& client, std::string_view path,
                       const QueryPairs& query = {});

struct PortalRequest {
  std::string method = "GET";
  std::string path;
  QueryPairs query;
  std::vector<HttpHeader> headers;
  std::optional<std::string> bearer;
  std::string body;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::size_t body_limit = kJsonBodyLimit;
  // A streamed body in place of `body`, and the flag that ends the request (both as HttpRequest).
  std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t capacity)>
      body_source;
  std::uint64_t body_source_length = 0;
  const std::atomic<bool>* cancel = nullptr;
};

// An answer that passed the common steps: not a redirect, its body within the limit (an error
// answer over the limit comes with an empty body).
struct PortalResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> retry_after;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
};

[[nodiscard]] std::expected<PortalResponse, PortalError> send_portal_request(
    PortalClient& client, const PortalRequest& request);
// The error of an answer outside 2xx.
[[nodiscard]] PortalError portal_error_of(const PortalResponse& response);

// An authorized GET answering JSON; `filter`, when given, sees the answer as it is parsed.
[[nodiscard]] std::expected<nlohmann::json, PortalError> get_portal_json(
    PortalClient& client, std::string_view path, const QueryPairs& query, const std::string& token,
    const nlohmann::json::parser_callback_t& filter = nullptr);

enum class ImageKind { Png, Jpeg, Webp };

// An authorized GET answering an image of one of `accepted` kinds, told by its leading bytes.
[[nodiscard]] std::expected<std::string, PortalError> fetch_portal_image(
    PortalClient& client, std::string_view path, const QueryPairs& query, const std::string& token,
    const std::vector<ImageKind>& accepted, std::size_t limit);

// One organisation the user belongs to, as the portal lists it: the id in small letters, the name
// and the role cleaned of control characters and cut to 120 and 32 characters.
struct Membership {
  std::string organization_id;
  std::string name;
  std::string role;
  bool operator==(const Membership&) const = default;
};

// One element of the portal's `memberships`; none for a malformed or guest membership or one
// without a valid organisation id.
[[nodiscard]] std::optional<Membership> read_membership(const nlohmann::json& element);

// The memberships of the signed-in user, in the portal's order.
[[nodiscard]] std::expected<std::vector<Membership>, PortalError> fetch_memberships(
    PortalClient& client, const std::string& token);

}  // namespace diver::zuvevu
