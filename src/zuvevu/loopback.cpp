/*
 * Binds the listening socket, runs the loop that serves it and decides what each request gets. The
 * loop in run_loopback_server accepts peers into a vector of connections and passes each one to
 * advance, which gathers the head, has handle_callback_request judge it and sends the finished
 * text. An outcome travels with its connection and reaches the loop only when that connection
 * closes. The port found while binding is needed again later, because the Host header is compared
 * with it. Two clocks are in use: the overall wait runs on the clock passed in, the connection
 * time-outs on the steady clock.
 */
#include "zuvevu/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "navigation/url.h"
#include "text/utf8.h"

namespace diver::zuvevu {
namespace {

using log::kLoopbackTarget;
constexpr int kBacklog = 128;
// Longest sleep of the loop, so a cancel, a stop or the passed deadline is noticed after about 40
// ms even when no socket stirs.
constexpr auto kAcceptPoll = std::chrono::milliseconds(40);
// Starts again with every receive, unlike the deadline for the whole head.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(1'500);
// Covers the whole answer and is not extended by a partial send.
constexpr auto kSendTimeout = std::chrono::milliseconds(2'000);
constexpr std::size_t kReadUnit = 1'024;
// Tested after a unit was appended, so the buffer can reach 8191 + 1024 = 9215 bytes before the
// connection is dropped.
constexpr std::size_t kHeadLimit = 8'192;
// A whole request head must arrive within this time, however it trickles in: a browser sends
// its head at once, and a peer that sends a byte now and then would otherwise keep its
// connection for hours.
constexpr auto kHeadDeadline = std::chrono::milliseconds(3'000);
// Connections served at once; more wait in the listen backlog until one of them ends.
constexpr std::size_t kMaxConnections = 32;

// Both arguments must be string literals, since the page is joined at compile time. They go in
// unescaped, so markup in them would become part of the page.
#define DIVER_LOOPBACK_PAGE(H1, P)                                                              \
  "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "     \
  "content=\"width=device-width,initial-scale=1\"><title>Diver</title><style>:root{color-"      \
  "scheme:light dark}body{margin:0;min-height:100vh;display:grid;place-items:center;font:16px/" \
  "1.5 system-ui,sans-serif;background:Canvas;color:CanvasText}main{max-width:26rem;padding:"   \
  "2rem;text-align:center}h1{font-size:1.25rem;margin:0 0 .5rem}p{margin:0;color:GrayText}</"   \
  "style></head><body><main><h1>" H1 "</h1><p>" P "</p></main></body></html>"

// Shown for every refusal whichever check failed; only the status tells a wrong path (404) from
// the rest (400).
constexpr std::string_view kInvalidPage = DIVER_LOOPBACK_PAGE(
    "Ungültige Anfrage",
    "Diese Adresse gehört zu einer laufenden Anmeldung der Diver-App und kann nur dafür "
    "verwendet werden.");
constexpr std::string_view kCancelledPage = DIVER_LOOPBACK_PAGE(
    "Anmeldung abgebrochen", "Es wurde nichts übertragen. Du kannst dieses Fenster schliessen.");
constexpr std::string_view kDonePage = DIVER_LOOPBACK_PAGE(
    "Anmeldung abgeschlossen", "Du kannst dieses Fenster schliessen und zu Diver zurückkehren.");

#undef DIVER_LOOPBACK_PAGE

// Copies the text at once, because a later strerror call may overwrite its buffer.
std::string system_text(int error) { return std::strerror(error); }

// Carries no outcome, so the peer gets its page and the wait goes on.
CallbackAnswer refused(int status = 400) {
  return CallbackAnswer{status, LoopbackPage::InvalidRequest, std::nullopt};
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Folds only A to Z and ignores the locale; other bytes must match exactly.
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
  // One pass only: "%2541" becomes "%41" and is not decoded a second time to "A".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the byte of "/".
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      // Skips the two digits; the loop's own step skips the "%".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps empty parts ("a&&b" gives "a", "" and "b") and returns at least one part even for an empty
// text, so front() on the result is valid. The parts are views into the text. The separator must
// not be empty, or the loop would never end.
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

using Steady = std::chrono::steady_clock;

// One accepted connection: its head is read, then its answer is sent, both without blocking, so
// that a slow peer holds only its own connection. The time-outs run on the real clock, like the
// sockets' own.
struct Connection {
  // A plain number without an owner: the struct has no destructor, so advance or the end of the
  // server loop has to close it.
  int fd = -1;
  std::string head;    // what was received, the head and whatever followed it
  std::string answer;  // set once the head was handled
  // Bytes of the answer already taken by the socket; a send that was cut short resumes here.
  std::size_t sent = 0;
  Steady::time_point head_due;             // the whole head by then
  Steady::time_point receive_due;          // the next bytes by then
  Steady::time_point send_due;             // the whole answer by then
  std::optional<LoopbackOutcome> outcome;  // what the answered request ends the wait with
  bool answering() const { return !answer.empty(); }
};

// Pending means the socket would block and poll has to report it again; Dropped means the peer
// closed or the call failed.
enum class Progress { Pending, Done, Dropped };

// Receives what is there; Done once the head is complete.
Progress receive_head(Connection& connection, Steady::time_point now) {
  char unit[kReadUnit];
  for (;;) {
    const ssize_t got = ::recv(connection.fd, unit, sizeof(unit), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Pending;
    // Zero means the peer closed its side before the head was complete.
    if (got <= 0) return Progress::Dropped;
    connection.receive_due = now + kReceiveTimeout;
    // Taken before the append so that old bytes are not searched again, except the last three,
    // which may hold the start of the mark. With 1024 bytes held that end in "\r\n\r", the search
    // starts at 1021 and succeeds once "\n" arrives.
    const std::size_t searched_to = connection.head.size();
    connection.head.append(unit, static_cast<std::size_t>(got));
    // The end is looked for before the limit is tested: a head that completes in the receive
    // crossing the limit is still taken.
    const std::size_t from = searched_to >= 3 ? searched_to - 3 : 0;
    if (connection.head.find("\r\n\r\n", from) != std::string::npos) return Progress::Done;
    if (connection.head.size() >= kHeadLimit) return Progress::Dropped;
  }
}

// Sends what the socket takes; Done once the whole answer is out, Dropped when sending failed.
Progress send_answer(Connection& connection) {
  while (connection.sent < connection.answer.size()) {
    // Without MSG_NOSIGNAL, a peer that has already gone would raise SIGPIPE, which by default
    // ends the process; with it the call just fails.
    const ssize_t wrote = ::send(connection.fd, connection.answer.data() + connection.sent,
                                 connection.answer.size() - connection.sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Pending;
    if (wrote <= 0) return Progress::Dropped;
    connection.sent += static_cast<std::size_t>(wrote);
  }
  return Progress::Done;
}

// Moves one connection on after its socket became ready (or its time came); false when it is
// over and was closed. `ended` takes the outcome of an answered request that ends the wait.
bool advance(Connection& connection, std::uint16_t port, std::string_view expected_state,
             Steady::time_point now, std::optional<LoopbackOutcome>& ended) {
  // The single way out of a connection: it closes the descriptor, hands the outcome over and
  // returns false so that callers can return its result directly.
  auto close_connection = [&](bool answered) {
    if (answered) (void)::shutdown(connection.fd, SHUT_RDWR);
    ::close(connection.fd);
    connection.fd = -1;
    // A send that fails ends that answer silently; the request it answered still counts. The
    // first request that ends the wait is the one it ends with.
    if (connection.outcome && !ended) ended = std::move(connection.outcome);
    return false;
  };
  // Once an answer is set, nothing more is read, so a connection gets one request and later calls
  // only continue the send.
  if (!connection.answering()) {
    const Progress head = receive_head(connection, now);
    if (head == Progress::Dropped) return close_connection(false);
    if (head == Progress::Pending) {
      // The times are tested only while the head is incomplete: one that completes in this pass is
      // answered even if it is late.
      if (now >= connection.head_due || now >= connection.receive_due)
        return close_connection(false);
      return true;
    }
    CallbackAnswer answer = handle_callback_request(connection.head, port, expected_state);
    // Never empty, as it starts with the status line; that is what switches answering() over and
    // makes the loop watch for writing instead of reading.
    connection.answer = http_response_text(answer.status, loopback_page(answer.page));
    connection.outcome = std::move(answer.outcome);
    connection.send_due = now + kSendTimeout;
  }
  // Tried at once, without another poll, since the socket can often take the whole answer now.
  const Progress sent = send_answer(connection);
  if (sent == Progress::Pending && now < connection.send_due) return true;
  // Reached when all was sent, when sending failed and when the time for it ran out.
  return close_connection(true);
}

}  // namespace

// Leaves -1 behind, so the destructor of the moved-from listener closes nothing.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  // Without this test a self-assignment would close the socket it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

// The caller has to close the descriptor from here on, as the destructor now sees -1.
int LoopbackListener::release() { return std::exchange(fd_, -1); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<LoopbackListener, std::string> bind_loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("loopback port not available: " + system_text(errno));
  // Owns the descriptor from here, so each early return below closes it. The port is still unknown
  // and stands at 0.
  LoopbackListener listener(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free one; getsockname below reads back which it chose.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, kBacklog) != 0)
    return std::unexpected("loopback port not available: " + system_text(errno));
  // The server loop accepts until the call reports EAGAIN; on a blocking listener that last accept
  // would halt every connection.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(system_text(errno));
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(system_text(errno));
  // The descriptor moves to a second listener that knows the real port; release() keeps the first
  // from closing it on return.
  return LoopbackListener(listener.release(), ntohs(address.sin_port));
}

LoopbackOutcome run_loopback_server(LoopbackListener listener, std::string expected_state,
                                    std::chrono::steady_clock::duration wait,
                                    std::shared_ptr<const std::atomic<bool>> cancel,
                                    const LoopbackClock& now, std::stop_token stop) {
  using Kind = LoopbackOutcome::Kind;
  const auto deadline = now() + wait;
  std::vector<Connection> connections;
  std::vector<pollfd> watched;
  // Closes the connections still open; the listener closes itself when the by-value parameter is
  // destroyed.
  auto end_with = [&](LoopbackOutcome outcome) {
    for (Connection& connection : connections) ::close(connection.fd);
    return outcome;
  };
  for (;;) {
    // Tested before the deadline, so a cancel that comes together with it is reported as
    // Cancelled. The flag may be null.
    if ((cancel && cancel->load()) || stop.stop_requested()) return end_with({Kind::Cancelled, {}});
    if (now() >= deadline) return end_with({Kind::TimedOut, {}});

    // Accept what is waiting, as far as there is room.
    while (connections.size() < kMaxConnections) {
      sockaddr_storage peer{};
      socklen_t length = sizeof(peer);
      const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (error == EINTR) continue;
        log::warn(kLoopbackTarget, "[desktop] the sign-in listener stopped accepting: {}",
                  system_text(error));
        return end_with({Kind::LocalIo, system_text(error)});
      }
      // A peer turned away here gets no answer and takes up no place among the connections.
      if (!is_loopback_peer(reinterpret_cast<const sockaddr*>(&peer))) {
        ::close(fd);
        continue;
      }
      const auto accepted = Steady::now();
      Connection connection;
      connection.fd = fd;
      connection.head_due = accepted + kHeadDeadline;
      connection.receive_due = accepted + kReceiveTimeout;
      connections.push_back(std::move(connection));
    }

    // Every connection moves on as far as its peer lets it; none waits for another.
    std::optional<LoopbackOutcome> ended;
    const auto moment = Steady::now();
    // advance has closed each descriptor it returns false for, and the entry is removed here. What
    // stays in the vector is therefore open, and end_with closes nothing twice.
    std::erase_if(connections, [&](Connection& connection) {
      return !advance(connection, listener.port(), expected_state, moment, ended);
    });
    if (ended) return end_with(std::move(*ended));

    // Sleep until a socket is ready, the next time-out of a connection or the next look at the
    // cancel flag, the stop and the deadline, whichever comes first.
    auto next = moment + kAcceptPoll;
    watched.clear();
    // With all places taken the listener is left out: a waiting peer would make poll return at
    // once again and again, though nobody could be accepted.
    if (connections.size() < kMaxConnections) watched.push_back({listener.fd(), POLLIN, 0});
    for (const Connection& connection : connections) {
      watched.push_back(
          {connection.fd, static_cast<short>(connection.answering() ? POLLOUT : POLLIN), 0});
      next = std::min(next, connection.answering()
                                ? connection.send_due
                                : std::min(connection.head_due, connection.receive_due));
    }
    // Rounded up, since 12.3 ms cut to 12 would wake the loop just before the time-out and cost
    // further empty passes.
    const auto pause = std::chrono::ceil<std::chrono::milliseconds>(next - Steady::now());
    // A time already past gives a negative pause, which poll would take as waiting without end, so
    // it becomes 0.
    const int timeout = static_cast<int>(std::max<std::int64_t>(pause.count(), 0));
    (void)::poll(watched.data(), watched.size(), timeout);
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
  // Also the answer for a value outside the enum.
  return kInvalidPage;
}

// Content-Length counts bytes, not characters, so an umlaut in UTF-8 adds two. The policy header
// allows inline styles because the pages carry their own, and nothing else is loaded.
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

// The state is checked before error or code is looked at, so a request without the expected state
// cannot end the wait, whatever else it carries.
CallbackAnswer handle_callback_request(std::string_view request, std::uint16_t port,
                                       std::string_view expected_state) {
  // Covers all bytes received, including those after the head.
  if (!text::is_valid_utf8(request)) return refused();
  const auto lines = split(request, "\r\n");
  const auto parts = split(lines.front(), " ");
  // Exactly one blank between the parts: a doubled one yields an empty fourth part and is refused.
  if (parts.size() != 3) return refused();
  const std::string_view method = parts[0], target = parts[1], version = parts[2];
  if (target.empty() || target.front() != '/') return refused();
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) return refused();

  std::optional<std::string_view> host;
  // Starts after the request line and stops at the empty line that ends the head, so a body is
  // never read as headers.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ascii_folded(lines[i].substr(0, colon), "host")) continue;
    // Two Host headers are refused even when they agree.
    if (host) return refused();
    host = trim_blanks(lines[i].substr(colon + 1));
  }
  if (method != "GET") return refused();
  if (!host || *host != fmt::format("127.0.0.1:{}", port)) return refused();

  // The target is known to begin with "/", so it cannot add to the host put before it.
  auto url = navigation::parse_url("http://127.0.0.1" + std::string(target));
  if (!url) return refused();
  if (url->path != "/callback") return refused(404);

  std::optional<std::string> code, state, error;
  if (url->query) {
    for (std::string_view pair : split(*url->query, "&")) {
      const auto equals = pair.find('=');
      // Without "=" the whole pair is the key and its value is empty.
      const std::string key = form_decode(pair.substr(0, equals));
      const std::string value =
          equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
      std::optional<std::string>* slot = key == "code"    ? &code
                                         : key == "state" ? &state
                                         : key == "error" ? &error
                                                          : nullptr;
      // The first of repeated parameters counts: "code=a&code=b" keeps "a". Other keys are
      // ignored.
      if (slot != nullptr && !*slot) *slot = value;
    }
  }
  if (!state || !same_state(*state, expected_state)) return refused();
  // Goes before the code, so a callback that carries both ends as Denied.
  if (error)
    return CallbackAnswer{
        200, LoopbackPage::Cancelled,
        LoopbackOutcome{LoopbackOutcome::Kind::Denied, check_callback_error(*error)}};
  // A code of the wrong shape falls through to a refusal, and a later callback can still succeed.
  if (code && check_callback_value(*code))
    return CallbackAnswer{200, LoopbackPage::Done,
                          LoopbackOutcome{LoopbackOutcome::Kind::Code, *code}};
  return refused();
}

std::string check_callback_error(std::string_view value) {
  // "server_error" passes unchanged, while "Server Error" fails on its capitals and blank and
  // becomes "access_denied".
  const bool fits = !value.empty() && value.size() <= 40 &&
                    value.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
  return fits ? std::string(value) : std::string("access_denied");
}

// These are the characters a URL carries without escaping.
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
  // Starts with the lengths because missing bytes count as 0 below: "ab" against "ab" plus a zero
  // byte would otherwise look equal, but 2 ^ 3 = 1 stays set. Later steps only add bits, and there
  // is no early exit.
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
