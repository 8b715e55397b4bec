// The guard is a plain stream socket in the abstract namespace. A hand-over is one frame, a 4-byte
// big-endian length followed by the JSON text {"args":[…],"cwd":"…"}, answered by one byte once
// the running instance has taken it. The listener serves one connection at a time and bounds each
// read, so a peer that stalls or sends garbage costs it at most a few seconds.
#include "shell/single_instance.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "platform/errno_text.h"
#include "platform/unique_fd.h"
#include "shell/thread.h"

namespace diver::shell {
namespace {

using Clock = std::chrono::steady_clock;

// A hand-over is a command line and a folder; anything larger is not one.
constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
// How long the listener waits for a connected peer's frame.
constexpr auto kReadTimeout = std::chrono::seconds(3);
// A name that is bound but refuses connections belongs to an owner between bind and listen, or
// between shutdown and close: both pass quickly.
constexpr int kBindAttempts = 10;
constexpr auto kBindRetryPause = std::chrono::milliseconds(50);
constexpr int kListenBacklog = 16;
constexpr char kAck = 1;

using platform::errno_text;

using Fd = platform::UniqueFd;

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

// Abstract names start with a NUL byte and take exactly `length` bytes; no terminator.
Address abstract_address(std::string_view name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  a.addr.sun_path[0] = '\0';
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

const sockaddr* as_sockaddr(const Address& a) { return reinterpret_cast<const sockaddr*>(&a.addr); }

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Whether the listening socket has been shut down by the owner's destructor.
bool is_shut_down(int listen_fd) {
  pollfd p{.fd = listen_fd, .events = 0, .revents = 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

enum class Io { Done, Closed, TimedOut, Stopped, Failed };

// Reads exactly `size` bytes before `deadline`. With a `stop_fd` (the listening socket), gives up
// as soon as that one is shut down.
Io read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline, int stop_fd) {
  std::size_t got = 0;
  while (got < size) {
    std::array<pollfd, 2> fds{pollfd{.fd = fd, .events = POLLIN, .revents = 0},
                              pollfd{.fd = stop_fd, .events = 0, .revents = 0}};
    int ready = ::poll(fds.data(), stop_fd >= 0 ? 2 : 1, millis_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Io::Failed;
    }
    if (ready == 0) return Io::TimedOut;
    if (stop_fd >= 0 && (fds[1].revents & POLLHUP) != 0) return Io::Stopped;
    ssize_t n = ::recv(fd, out + got, size - got, MSG_DONTWAIT);
    if (n == 0) return Io::Closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Io::Failed;
    }
    got += static_cast<std::size_t>(n);
  }
  return Io::Done;
}

Io write_all(int fd, std::string_view data, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int ready = ::poll(&p, 1, millis_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Io::Failed;
    }
    if (ready == 0) return Io::TimedOut;
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Io::Failed;
    }
    sent += static_cast<std::size_t>(n);
  }
  return Io::Done;
}

std::string encode_frame(const SecondStart& start) {
  nlohmann::json message = {{"args", start.args}, {"cwd", start.cwd}};
  // Arguments and folders are bytes, JSON text is UTF-8: invalid sequences become U+FFFD rather
  // than failing the hand-over.
  std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto size = static_cast<std::uint32_t>(body.size());
  std::string frame;
  frame.reserve(4 + body.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  frame += body;
  return frame;
}

std::optional<SecondStart> decode_message(std::string_view body) {
  auto message = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

enum class Serve { Continue, Stop };

// One connection: a frame from a process of this user becomes a call of `on_second_start`,
// then the acknowledgement. Anything else is dropped by closing the connection.
Serve serve(int conn, int listen_fd, const std::function<void(SecondStart)>& on_second_start) {
  // Abstract names are open to every user; only our own may make us act.
  auto uid = peer_uid(conn);
  if (!uid || *uid != ::geteuid()) return Serve::Continue;

  auto deadline = Clock::now() + kReadTimeout;
  std::array<char, 4> header{};
  Io io = read_exact(conn, header.data(), header.size(), deadline, listen_fd);
  if (io == Io::Stopped) return Serve::Stop;
  if (io != Io::Done) return Serve::Continue;
  std::uint32_t size = 0;
  for (char byte : header) size = (size << 8) | static_cast<unsigned char>(byte);
  if (size == 0 || size > kMaxMessageBytes) return Serve::Continue;

  std::string body(size, '\0');
  io = read_exact(conn, body.data(), body.size(), deadline, listen_fd);
  if (io == Io::Stopped) return Serve::Stop;
  if (io != Io::Done) return Serve::Continue;

  auto start = decode_message(body);
  if (!start) return Serve::Continue;
  on_second_start(std::move(*start));
  ::send(conn, &kAck, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  return Serve::Continue;
}

void listen_loop(int listen_fd, const std::function<void(SecondStart)>& on_second_start) {
  set_current_thread_name("single-instance");
  for (;;) {
    int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: wait a little for them instead of spinning.
        pollfd p{.fd = listen_fd, .events = 0, .revents = 0};
        ::poll(&p, 1, 100);
        if ((p.revents & POLLHUP) != 0) return;
        continue;
      }
      return;  // EINVAL: the socket was shut down
    }
    Fd connection(conn);
    // Connections still queued when the owner shuts down are accepted too; they get no answer.
    if (is_shut_down(listen_fd)) return;
    if (serve(connection.get(), listen_fd, on_second_start) == Serve::Stop) return;
  }
}

// Sends `self` to the owner of the name and waits for its acknowledgement until `deadline`.
// The outcome is the same either way; a missing answer only means the running instance was busy
// or went away meanwhile.
void hand_over(int fd, const SecondStart& self, Clock::time_point deadline) {
  if (write_all(fd, encode_frame(self), deadline) != Io::Done) return;
  char ack = 0;
  (void)read_exact(fd, &ack, 1, deadline, -1);
}

}  // namespace

std::string single_instance_name(std::string_view identifier) {
  return fmt::format("{}-{}", identifier, ::getuid());
}

std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(
    std::string name, SecondStart self, std::function<void(SecondStart)> on_second_start,
    std::chrono::milliseconds handover_timeout) {
  constexpr std::size_t kMaxName = sizeof(sockaddr_un::sun_path) - 1;
  if (name.empty() || name.size() > kMaxName) {
    return std::unexpected(
        fmt::format("single-instance name '{}' must have between 1 and {} bytes", name, kMaxName));
  }
  const Address address = abstract_address(name);
  const auto timeout = std::max(handover_timeout, std::chrono::milliseconds(1));

  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kBindRetryPause);

    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) {
      return std::unexpected(
          fmt::format("cannot create the single-instance socket: {}", errno_text(errno)));
    }
    if (::bind(listener.get(), as_sockaddr(address), address.length) == 0) {
      if (::listen(listener.get(), kListenBacklog) != 0) {
        return std::unexpected(fmt::format("cannot listen on the single-instance socket '{}': {}",
                                           name, errno_text(errno)));
      }
      std::thread thread;
      try {
        thread = std::thread([fd = listener.get(), callback = std::move(on_second_start)] {
          listen_loop(fd, callback);
        });
      } catch (const std::system_error& e) {
        return std::unexpected(
            fmt::format("cannot start the single-instance listener: {}", e.what()));
      }
      std::unique_ptr<SingleInstance> guard(
          new SingleInstance(listener.release(), std::move(thread)));
      return Acquired{Outcome::Primary, std::move(guard), {}};
    }
    if (errno != EADDRINUSE) {
      return std::unexpected(
          fmt::format("cannot bind the single-instance socket '{}': {}", name, errno_text(errno)));
    }

    // Taken: hand over to the owner. The send timeout also bounds a connect that waits for room
    // in a full backlog.
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) {
      return std::unexpected(
          fmt::format("cannot create the single-instance socket: {}", errno_text(errno)));
    }
    const auto deadline = Clock::now() + timeout;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval tv{.tv_sec = static_cast<time_t>(micros / 1'000'000),
               .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(client.get(), as_sockaddr(address), address.length) == 0) {
      // Anyone may bind an abstract name; our command line goes only to our own instance.
      auto owner = peer_uid(client.get());
      if (!owner || *owner != ::geteuid()) {
        return Acquired{Outcome::Unguarded, nullptr,
                        fmt::format("the single-instance name '{}' is held by a process of "
                                    "another user; starting without the single-instance guard",
                                    name)};
      }
      hand_over(client.get(), self, deadline);
      return Acquired{Outcome::HandedOver, nullptr, {}};
    }
    if (errno == EAGAIN) {
      // The running instance did not take the connection in time; it is there all the same.
      return Acquired{Outcome::HandedOver, nullptr, {}};
    }
    if (errno != ECONNREFUSED) {
      return std::unexpected(fmt::format("cannot connect to the running instance at '{}': {}", name,
                                         errno_text(errno)));
    }
  }
  // Our own instance listens right after binding, so a name that stays bound without a listener
  // is held by something else.
  return Acquired{Outcome::Unguarded, nullptr,
                  fmt::format("the single-instance name '{}' is in use, but its owner accepts no "
                              "connections; starting without the single-instance guard",
                              name)};
}

SingleInstance::SingleInstance(int listen_fd, std::thread listener)
    : listen_fd_(listen_fd), listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
  // Wakes the listener out of accept() and any read; the name is free once the socket is closed.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  ::close(listen_fd_);
}

}  // namespace diver::shell
