#include "zuvevu/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "navigation/url.h"
#include "text/utf8.h"

namespace diver::zuvevu {
namespace {

constexpr std::string_view kLoopbackTarget = "zuvevu_ravud_desktop_lib::zuvevu::loopback";
constexpr int kBacklog = 128;
constexpr auto kAcceptPoll = std::chrono::milliseconds(40);
constexpr auto kReceiveTimeout = std::chrono::milliseconds(1'500);
constexpr auto kSendTimeout = std::chrono::milliseconds(2'000);
constexpr std::size_t kReadUnit = 1'024;
constexpr std::size_t kHeadLimit = 8'192;

#define DIVER_LOOPBACK_PAGE(H1, P)                                                              \
  "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "     \
  "content=\"width=device-width,initial-scale=1\"><title>Diver</title><style>:root{color-"      \
  "scheme:light dark}body{margin:0;min-height:100vh;display:grid;place-items:center;font:16px/" \
  "1.5 system-ui,sans-serif;background:Canvas;color:CanvasText}main{max-width:26rem;padding:"   \
  "2rem;text-align:center}h1{font-size:1.25rem;margin:0 0 .5rem}p{margin:0;color:GrayText}</"   \
  "style></head><body><main><h1>" H1 "</h1><p>" P "</p></main></body></html>"

constexpr std::string_view kInvalidPage = DIVER_LOOPBACK_PAGE(
    "Ungültige Anfrage",
    "Diese Adresse gehört zu einer laufenden Anmeldung der Diver-App und kann nur dafür "
    "verwendet werden.");
constexpr std::string_view kCancelledPage = DIVER_LOOPBACK_PAGE(
    "Anmeldung abgebrochen", "Es wurde nichts übertragen. Du kannst dieses Fenster schliessen.");
constexpr std::string_view kDonePage = DIVER_LOOPBACK_PAGE(
    "Anmeldung abgeschlossen", "Du kannst dieses Fenster schliessen und zu Diver zurückkehren.");

#undef DIVER_LOOPBACK_PAGE

std::string system_text(int error) { return std::strerror(error); }

CallbackAnswer refused(int status = 400) {
  return CallbackAnswer{status, LoopbackPage::InvalidRequest, std::nullopt};
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a blank, a "%" with two hex digits the byte;
// a "%" without them stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Bad Request";
  }
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value));
}

// The request head and whatever followed it; none when the peer ended, stalled or overran the
// limit before the head was complete.
std::optional<std::string> read_head(int fd) {
  std::string buffer;
  char unit[kReadUnit];
  for (;;) {
    const ssize_t got = ::recv(fd, unit, sizeof(unit), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(unit, static_cast<std::size_t>(got));
    // The end is looked for before the limit is tested: a head that completes in the receive
    // crossing the limit is still taken.
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) return buffer;
    if (buffer.size() >= kHeadLimit) return std::nullopt;
  }
}

void write_http_response(int fd, int status, std::string_view body) {
  const std::string text = http_response_text(status, body);
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t wrote = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  (void)::shutdown(fd, SHUT_RDWR);
}

// Serves one accepted connection; the outcome when it ends the wait.
std::optional<LoopbackOutcome> serve(int fd, const sockaddr* peer, std::uint16_t port,
                                     std::string_view expected_state) {
  if (!is_loopback_peer(peer)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_timeout(fd, SO_RCVTIMEO, kReceiveTimeout);
  set_timeout(fd, SO_SNDTIMEO, kSendTimeout);
  auto request = read_head(fd);
  if (!request) return std::nullopt;
  CallbackAnswer answer = handle_callback_request(*request, port, expected_state);
  write_http_response(fd, answer.status, loopback_page(answer.page));
  return answer.outcome;
}

}  // namespace

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

int LoopbackListener::release() { return std::exchange(fd_, -1); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<LoopbackListener, std::string> bind_loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("loopback port not available: " + system_text(errno));
  LoopbackListener listener(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, kBacklog) != 0)
    return std::unexpected("loopback port not available: " + system_text(errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(system_text(errno));
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(system_text(errno));
  return LoopbackListener(listener.release(), ntohs(address.sin_port));
}

LoopbackOutcome run_loopback_server(LoopbackListener listener, std::string expected_state,
                                    std::chrono::steady_clock::duration wait,
                                    std::shared_ptr<const std::atomic<bool>> cancel,
                                    const LoopbackClock& now) {
  using Kind = LoopbackOutcome::Kind;
  const auto deadline = now() + wait;
  for (;;) {
    if (cancel && cancel->load()) return {Kind::Cancelled, {}};
    if (now() >= deadline) return {Kind::TimedOut, {}};
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        std::this_thread::sleep_for(kAcceptPoll);
        continue;
      }
      if (error == EINTR) continue;
      log::warn(kLoopbackTarget, "[desktop] the sign-in listener stopped accepting: {}",
                system_text(error));
      return {Kind::LocalIo, system_text(error)};
    }
    auto outcome = serve(fd, reinterpret_cast<const sockaddr*>(&peer), listener.port(),
                         expected_state);
    ::close(fd);
    if (outcome) return std::move(*outcome);
  }
}

std::string_view loopback_page(LoopbackPage page) {
  switch (page) {
    case LoopbackPage::Cancelled:
      return kCancelledPage;
    case LoopbackPage::Done:
      return kDonePage;
    case LoopbackPage::InvalidRequest:
      break;
  }
  return kInvalidPage;
}

std::string http_response_text(int status, std::string_view body) {
  std::string text = fmt::format(
      "HTTP/1.1 {} {}\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
      "Connection: close\r\n"
      "\r\n",
      status, reason(status), body.size());
  text.append(body);
  return text;
}

CallbackAnswer handle_callback_request(std::string_view request, std::uint16_t port,
                                       std::string_view expected_state) {
  if (!text::is_valid_utf8(request)) return refused();
  const auto lines = split(request, "\r\n");
  const auto parts = split(lines.front(), " ");
  if (parts.size() != 3) return refused();
  const std::string_view method = parts[0], target = parts[1], version = parts[2];
  if (target.empty() || target.front() != '/') return refused();
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) return refused();

  std::optional<std::string_view> host;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ascii_folded(lines[i].substr(0, colon), "host")) continue;
    if (host) return refused();
    host = trim_blanks(lines[i].substr(colon + 1));
  }
  if (method != "GET") return refused();
  if (!host || *host != fmt::format("127.0.0.1:{}", port)) return refused();

  auto url = parse_url("http://127.0.0.1" + std::string(target));
  if (!url) return refused();
  if (url->path != "/callback") return refused(404);

  std::optional<std::string> code, state, error;
  if (url->query) {
    for (std::string_view pair : split(*url->query, "&")) {
      const auto equals = pair.find('=');
      const std::string key = form_decode(pair.substr(0, equals));
      const std::string value =
          equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
      std::optional<std::string>* slot = key == "code"    ? &code
                                         : key == "state" ? &state
                                         : key == "error" ? &error
                                                          : nullptr;
      if (slot != nullptr && !*slot) *slot = value;
    }
  }
  if (!state || !same_state(*state, expected_state)) return refused();
  if (error)
    return CallbackAnswer{200, LoopbackPage::Cancelled,
                          LoopbackOutcome{LoopbackOutcome::Kind::Denied,
                                          check_callback_error(*error)}};
  if (code && check_callback_value(*code))
    return CallbackAnswer{200, LoopbackPage::Done,
                          LoopbackOutcome{LoopbackOutcome::Kind::Code, *code}};
  return refused();
}

std::string check_callback_error(std::string_view value) {
  const bool fits = !value.empty() && value.size() <= 40 &&
                    value.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
  return fits ? std::string(value) : std::string("access_denied");
}

bool check_callback_value(std::string_view value) {
  if (value.size() < 16 || value.size() > 512) return false;
  for (char c : value) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

bool same_state(std::string_view a, std::string_view b) {
  const std::size_t longer = a.size() > b.size() ? a.size() : b.size();
  std::size_t difference = a.size() ^ b.size();
  for (std::size_t i = 0; i < longer; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    difference |= static_cast<std::size_t>(x ^ y);
  }
  return difference == 0;
}

bool is_loopback_peer(const sockaddr* peer) {
  if (peer == nullptr) return false;
  if (peer->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
    return std::memcmp(&v6->sin6_addr, &in6addr_loopback, sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace diver::zuvevu
