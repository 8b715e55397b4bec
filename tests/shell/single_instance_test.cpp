#include "shell/single_instance.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace diver::shell {
namespace {

using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;

constexpr auto kDeadline = 30s;
constexpr uid_t kNobody = 65534;

// Names are global to the machine's network namespace: keep each test's own.
std::string unique_name() {
  static std::atomic<int> counter{0};
  return fmt::format("diver-test-{}-{}", ::getpid(), counter++);
}

// Collects hand-overs from the listener thread.
class Inbox {
 public:
  std::function<void(SecondStart)> callback() {
    return [this](SecondStart start) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(start));
      changed_.notify_all();
    };
  }
  std::vector<SecondStart> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondStart> received_;
};

void unexpected_hand_over(SecondStart) { ADD_FAILURE() << "a handing-over start was called back"; }

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

Address address_of(const std::string& name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

std::string length_prefix(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xFF),
          static_cast<char>((size >> 8) & 0xFF), static_cast<char>(size & 0xFF)};
}

std::string frame(const std::string& body) {
  return length_prefix(static_cast<std::uint32_t>(body.size())) + body;
}

// A well-formed hand-over whose JSON text takes exactly `size` bytes.
std::string message_of_size(std::size_t size) {
  const std::string head = R"({"args":[")";
  const std::string tail = R"("],"cwd":"/"})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Whether the peer closed the connection without writing anything back.
bool closed_without_answer(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) {
    return false;
  }
  char byte = 0;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  // A peer that closes with our bytes still unread resets the connection.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Runs `body` in a child process as user nobody and returns its exit code. `body` runs after
// fork() in a threaded process, so it may only make plain system calls.
int exit_code_as_nobody(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondStartHandsItsArgsAndFolderToTheRunningInstance) {
  Inbox inbox;
  const std::string name = unique_name();
  auto first = SingleInstance::acquire(name, {{"diver-desktop"}, "/"}, inbox.callback(), 10s);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->outcome, Outcome::Primary);
  ASSERT_NE(first->guard, nullptr);

  const SecondStart second_start{{"diver-desktop", "--flag", "two words", "\xC3\xBCmlaut", ""},
                                 "/tmp/a folder"};
  auto second = SingleInstance::acquire(name, second_start, unexpected_hand_over, 10s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, Outcome::HandedOver);
  EXPECT_EQ(second->guard, nullptr);

  auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, second_start.args);
  EXPECT_EQ(received[0].cwd, second_start.cwd);
}

TEST(SingleInstance, NamesAreIndependentAndFreedWhenTheGuardEnds) {
  const std::string name = unique_name();
  auto first = SingleInstance::acquire(name, {}, unexpected_hand_over, 10s);
  ASSERT_TRUE(first) << first.error();
  auto other = SingleInstance::acquire(unique_name(), {}, unexpected_hand_over, 10s);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->outcome, Outcome::Primary);

  first->guard.reset();
  auto again = SingleInstance::acquire(name, {}, unexpected_hand_over, 10s);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->outcome, Outcome::Primary);
}

TEST(SingleInstance, GivesUpWaitingForAnOwnerThatNeverAnswers) {
  const std::string name = unique_name();
  const Address address = address_of(name);
  // The kernel completes connections in the backlog, so the owner need never call accept().
  Socket owner;
  ASSERT_EQ(::bind(owner.fd(), address.get(), address.length), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(owner.fd(), 4), 0);

  auto start = std::chrono::steady_clock::now();
  auto result = SingleInstance::acquire(name, {{"x"}, "/"}, unexpected_hand_over, 200ms);
  auto took = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->outcome, Outcome::HandedOver);
  EXPECT_LT(took, 5s);
}

TEST(SingleInstance, StartsUnguardedWhenTheNameIsTakenButNothingListens) {
  // A squatter that only binds the name stands for another local user keeping us from starting.
  const std::string name = unique_name();
  const Address address = address_of(name);
  Socket squatter;
  ASSERT_EQ(::bind(squatter.fd(), address.get(), address.length), 0) << std::strerror(errno);

  auto result = SingleInstance::acquire(name, {}, unexpected_hand_over, 200ms);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->outcome, Outcome::Unguarded);
  EXPECT_EQ(result->guard, nullptr);
  EXPECT_THAT(result->warning, ::testing::HasSubstr(name));
  EXPECT_THAT(result->warning, ::testing::HasSubstr("without the single-instance guard"));
}

TEST(SingleInstance, BadMessagesAreDroppedAndTheListenerGoesOn) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"not JSON", frame("{\"args\": [")},
      {"not an object", frame("[\"x\"]")},
      {"args not a list", frame(R"({"args":"x","cwd":"/"})")},
      {"an argument that is no text", frame(R"({"args":["a",1],"cwd":"/"})")},
      {"no cwd", frame(R"({"args":[]})")},
      {"empty frame", length_prefix(0)},
      {"well-formed but over 1 MiB", frame(message_of_size((std::size_t{1} << 20) + 1))},
      {"frame cut short", length_prefix(100) + R"({"args":[)"},
      {"length prefix cut short", std::string("\0\0", 2)},
  };

  Inbox inbox;
  const std::string name = unique_name();
  auto primary = SingleInstance::acquire(name, {}, inbox.callback(), 10s);
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_EQ(primary->outcome, Outcome::Primary);
  const Address address = address_of(name);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Socket peer;
    ASSERT_EQ(::connect(peer.fd(), address.get(), address.length), 0) << std::strerror(errno);
    // The listener may hang up before taking every byte.
    (void)::send(peer.fd(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    ::shutdown(peer.fd(), SHUT_WR);
    EXPECT_TRUE(closed_without_answer(peer.fd()));
  }

  const SecondStart good{{"after"}, "/srv"};
  auto second = SingleInstance::acquire(name, good, unexpected_hand_over, 10s);
  ASSERT_TRUE(second) << second.error();
  auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, good.args);
  EXPECT_EQ(received[0].cwd, good.cwd);
}

TEST(SingleInstance, IgnoresHandOversFromOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  Inbox inbox;
  const std::string name = unique_name();
  auto primary = SingleInstance::acquire(name, {}, inbox.callback(), 10s);
  ASSERT_TRUE(primary) << primary.error();
  const Address address = address_of(name);
  const std::string message = frame(R"({"args":["from nobody"],"cwd":"/"})");

  int code = exit_code_as_nobody([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, address.get(), address.length) != 0) return 2;
    // The listener may hang up before taking the bytes.
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    return closed_without_answer(fd) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);

  const SecondStart good{{"from us"}, "/"};
  auto second = SingleInstance::acquire(name, good, unexpected_hand_over, 10s);
  ASSERT_TRUE(second) << second.error();
  auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, good.args);
}

TEST(SingleInstance, SendsNothingToAnotherUsersInstanceAndStartsUnguarded) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const std::string name = unique_name();
  const Address address = address_of(name);
  int listening[2];
  int release[2];
  ASSERT_EQ(::pipe(listening), 0);
  ASSERT_EQ(::pipe(release), 0);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(listening[0]);
    ::close(release[1]);
    if (::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) ::_exit(100);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, address.get(), address.length) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
    char byte = 1;
    if (::write(listening[1], &byte, 1) != 1) ::_exit(3);
    if (::read(release[0], &byte, 1) < 0) ::_exit(4);  // until the parent closes its end
    int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0) ::_exit(5);
    ::_exit(::recv(conn, &byte, 1, 0) == 0 ? 0 : 1);
  }
  ::close(listening[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(listening[0], &byte, 1), 1);

  auto result = SingleInstance::acquire(name, {{"secret"}, "/home"}, unexpected_hand_over, 10s);
  ::close(release[1]);
  ::close(listening[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  // Another user's instance neither gets our command line nor keeps us from starting.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->outcome, Outcome::Unguarded);
  EXPECT_THAT(result->warning, ::testing::HasSubstr("another user"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's process received bytes";
}

}  // namespace
}  // namespace diver::shell
