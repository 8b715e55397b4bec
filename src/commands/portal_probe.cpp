/*
 * Finds out whether the portal's host accepts a TCP connection. The port is taken from the origin,
 * the resolver from the settings turns the host into numeric addresses, and these are tried one
 * after another until one connects. Each attempt uses a non-blocking socket and waits with poll,
 * which is what bounds it by the connect limit. Low-level steps give the system's error text, and
 * probe_portal wraps it in the German sentence its caller receives.
 */
#include "commands/portal_probe.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "navigation/portal.h"

namespace diver::commands {

namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

// Call it straight after the failed lookup: for EAI_SYSTEM the real cause is in errno, which a
// call in between could overwrite.
std::string resolver_error_text(int code) {
  if (code == EAI_SYSTEM) return system_error_text(errno);
  return gai_strerror(code);
}

// Frees the whole chain from its head, so only the pointer getaddrinfo returned may be owned this
// way.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Sole owner of a descriptor, closed on every way out of the scope. A negative value from a failed
// socket call may be stored and is never closed; copying is deleted because two owners would close
// the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An explicit port wins over the scheme's default: https without a port gives 443, with port 8443
// it gives 8443. A scheme not listed gives none, which ends the probe before any lookup.
std::optional<std::uint16_t> probe_port(const navigation::Url& origin) {
  if (origin.port) return origin.port;
  const std::string_view scheme = origin.scheme;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Reads the flags first so that only O_NONBLOCK changes and the others survive. On false, errno
// still holds the cause for the caller.
bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Waits for a pending connect; the error text, or none once it is established.
std::optional<std::string> await_connect(int fd, std::chrono::milliseconds limit) {
  // Fixed once, so that restarts after a signal don't extend the wait: with a limit of 6000 ms and
  // a signal after 2000, the next poll gets about 4000.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd watch{.fd = fd, .events = POLLOUT, .revents = 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end; zero makes it look once more and
    // return.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return system_error_text(errno);
    if (ready == 0) return std::string("connection timed out");
    break;
  }
  // poll also wakes up when the connect has failed, so readiness alone proves nothing. SO_ERROR
  // holds the outcome, zero meaning established.
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return system_error_text(errno);
  if (error != 0) return system_error_text(error);
  return std::nullopt;
}

// The error text of a connect to `address`, or none when it was established.
std::optional<std::string> try_connect(const ProbeAddress& address,
                                       std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The address is already numeric, so this call only parses it back into a socket address and
  // can't start a second name lookup outside the limit.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (int code = ::getaddrinfo(address.ip.c_str(), port.c_str(), &hints, &found); code != 0)
    return resolver_error_text(code);
  const AddrInfoList list(found);

  const Socket socket(::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (socket.fd() < 0) return system_error_text(errno);
  if (!set_blocking(socket.fd(), false)) return system_error_text(errno);
  std::optional<std::string> failure;
  // A connect that succeeds at once leaves `failure` empty. EINPROGRESS is the normal course for a
  // non-blocking socket and not yet an error.
  if (::connect(socket.fd(), list->ai_addr, list->ai_addrlen) != 0) {
    if (errno == EINPROGRESS) {
      failure = await_connect(socket.fd(), limit);
    } else {
      failure = system_error_text(errno);
    }
  }
  (void)set_blocking(socket.fd(), true);
  return failure;
}

}  // namespace

std::expected<std::vector<ProbeAddress>, std::string> resolve_with_system(const std::string& host,
                                                                          std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
    return std::unexpected(resolver_error_text(code));
  const AddrInfoList list(found);
  std::vector<ProbeAddress> addresses;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // An entry that can't be written in numeric form is skipped, so the list can come back empty
    // without an error; probe_portal has a text for that case.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof(text), nullptr, 0,
                      NI_NUMERICHOST) != 0)
      continue;
    addresses.push_back(ProbeAddress{text, port});
  }
  return addresses;
}

std::expected<void, std::string> probe_portal(const navigation::Url& origin,
                                              const ProbeSettings& settings) {
  const std::string& host = origin.host;
  if (host.empty()) return std::unexpected(std::string("Portal ohne Host"));
  const auto port = probe_port(origin);
  if (!port) return std::unexpected(std::string("Portal ohne Port"));
  auto addresses = settings.resolve(host, *port);
  if (!addresses)
    return std::unexpected(fmt::format("{} ist nicht auflösbar ({})", host, addresses.error()));
  // Stands only if the loop has nothing to try. Each failed address replaces it, so after a
  // timeout and then a refusal the refusal is reported.
  std::string error = fmt::format("{} hat keine Adresse", host);
  for (const auto& address : *addresses) {
    // The limit applies to each address anew: two silent ones at 6000 ms take up to 12 seconds.
    auto failure = try_connect(address, settings.connect_limit);
    if (!failure) return {};
    error = fmt::format("{} ist nicht erreichbar ({})", host, *failure);
  }
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> probe_portal() {
  return probe_portal(navigation::portal_origin_url(), {});
}

}  // namespace diver::commands
