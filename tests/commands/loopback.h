// Loopback TCP endpoints for the portal probe: a port that accepts, one that refuses and one
// whose connections never complete. Only 127.0.0.1 is used, so the tests need no network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diver::commands_testing {

class LoopbackEndpoints {
 public:
  LoopbackEndpoints();
  ~LoopbackEndpoints();
  LoopbackEndpoints(const LoopbackEndpoints&) = delete;
  LoopbackEndpoints& operator=(const LoopbackEndpoints&) = delete;

  // Why the loopback interface cannot carry a connection here; none when it can. A loopback
  // interface that is down (as in a fresh network namespace) is brought up first where that is
  // allowed.
  static std::optional<std::string> unavailable();

  // A listener that accepts.
  std::uint16_t accepting();
  // Bound but not listening: a connect is refused.
  std::uint16_t refusing();
  // A listener whose queue is full: a new connect is never answered.
  std::uint16_t stalled();

 private:
  std::vector<int> fds_;
};

}  // namespace diver::commands_testing
