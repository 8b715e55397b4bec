// Opening an address with the system's default handler (browser, mail or telephony program).
//
// The address goes to the desktop's handler registry as one argument, never through a shell.
// Opening may block while the handler starts, so callers run it off the event loop.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace diver::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `uri` to the handler registered for its scheme; the error is the system's text.
  [[nodiscard]] virtual std::expected<void, std::string> open_with_system_handler(
      std::string_view uri) = 0;
};

// The desktop's own handler registry (GIO on this machine).
std::shared_ptr<Opener> make_system_opener();

}  // namespace diver::platform
