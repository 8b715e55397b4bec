// The single-instance guard: one running instance per user.
//
// The first start owns an abstract Unix socket named after the application identifier and the
// user id, and listens on it. A later start finds the name taken, hands its command line and
// working folder to the running instance and is then expected to end; a name taken by someone
// else does not stop the start. Abstract names vanish with
// their socket, so a crashed instance leaves nothing stale behind; they are per network
// namespace.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace diver::shell {

// What a later start hands over to the running instance.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// Name of the lock: the application identifier plus the user id, e.g. "ch.diver.desktop-0".
std::string single_instance_name(std::string_view identifier);

// The running instance's listener; stops and releases the name on destruction.
class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, Unguarded };

  struct Acquired {
    Outcome outcome = Outcome::Primary;
    std::unique_ptr<SingleInstance> guard;  // set for Primary only
    std::string warning;                    // for Unguarded: why this start runs without a guard
  };

  // Tries to own the abstract socket `name`. When another process of this user owns it: sends it
  // `self`, waits at most `handover_timeout` for its acknowledgement and returns HandedOver
  // (with or without the acknowledgement). When this process gets the name: starts the listener
  // thread "single-instance", which calls `on_second_start` on that thread for every hand-over,
  // and returns Primary with the guard owning the listener.
  // Abstract names are open to every local user, so another user can take ours first. Such a
  // name (held by another user's process, or bound by a socket that accepts no connections)
  // must not keep this user's program from starting: the outcome is then Unguarded, with the
  // reason to log, and nothing is sent to the holder.
  [[nodiscard]] static std::expected<Acquired, std::string> acquire(
      std::string name, SecondStart self, std::function<void(SecondStart)> on_second_start,
      std::chrono::milliseconds handover_timeout);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int listen_fd, std::thread listener);

  int listen_fd_;
  std::thread listener_;
};

}  // namespace diver::shell
