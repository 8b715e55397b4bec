#include "loopback.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace diver::commands_testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads errno, so it must follow the failed call before anything else can change it.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::system_category().message(errno));
}

int bound_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fail("bind");
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  return ntohs(address.sin_port);
}

// A blocking connect; the errno it ended with, 0 on success.
int connect_to(int fd, std::uint16_t port) {
  sockaddr_in address = loopback(port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
}

// A fresh network namespace starts with its loopback interface down. Root in such a namespace
// may bring it up; elsewhere this changes nothing (the interface is up, or the call is refused).
void bring_loopback_up() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq request{};
  // The request was zeroed and the last byte is left alone, so the name stays terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
    // Adds the one bit to the flags just read, which keeps the others as they were.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    (void)::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  ::close(fd);
}

}  // namespace

LoopbackEndpoints::LoopbackEndpoints() = default;

LoopbackEndpoints::~LoopbackEndpoints() {
  for (int fd : fds_) ::close(fd);
}

std::optional<std::string> LoopbackEndpoints::unavailable() {
  bring_loopback_up();
  LoopbackEndpoints endpoints;
  const std::uint16_t port = endpoints.accepting();
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) fail("socket");
  endpoints.fds_.push_back(client);
  // Nobody calls accept: the kernel completes the handshake for a listening socket, so the connect
  // succeeds anyway.
  if (int error = connect_to(client, port); error != 0)
    return "loopback cannot connect: " + std::system_category().message(error);
  return std::nullopt;
}

std::uint16_t LoopbackEndpoints::accepting() {
  int fd = bound_socket();
  // Stored before listen is tried, so the destructor still closes it if fail throws.
  fds_.push_back(fd);
  if (::listen(fd, 16) != 0) fail("listen");
  return port_of(fd);
}

std::uint16_t LoopbackEndpoints::refusing() {
  int fd = bound_socket();
  // Keeping the socket bound also keeps the port from being given to another program that would
  // answer on it.
  fds_.push_back(fd);
  return port_of(fd);
}

std::uint16_t LoopbackEndpoints::stalled() {
  int fd = bound_socket();
  fds_.push_back(fd);
  // A backlog of 0 holds one connection; with it taken, further handshakes go unanswered.
  if (::listen(fd, 0) != 0) fail("listen");
  const std::uint16_t port = port_of(fd);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler < 0) fail("socket");
  // The filler is never accepted or closed early, so it keeps the one place in the queue taken.
  fds_.push_back(filler);
  if (int error = connect_to(filler, port); error != 0) {
    // connect_to returned the error as a value, and fail reads errno, so it is put back first.
    errno = error;
    fail("connect");
  }
  return port;
}

}  // namespace diver::commands_testing
