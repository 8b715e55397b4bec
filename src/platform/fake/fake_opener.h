// An opener for tests: records every address it is given and answers with a set result, so that
// hand-overs to the system's handler can be checked without starting a program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/opener.h"

namespace diver::platform {

class FakeOpener final : public Opener {
 public:
  std::expected<void, std::string> open_with_system_handler(std::string_view uri) override;

  // Later opens fail with `error` (none: they succeed again). The address is still recorded.
  void set_failure(std::optional<std::string> error);
  std::vector<std::string> opened() const;
  // Waits until at least `count` addresses were opened; false when `timeout` passed first.
  bool wait_for(std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace diver::platform
