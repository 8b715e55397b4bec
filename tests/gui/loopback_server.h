// A small HTTP server on 127.0.0.1 for the gui tests: it serves fixed pages, or holds requests
// open without answering (a slow site), and counts what it was asked for. It runs on a thread of
// its own and stops when it goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diver::gui_test {

class LoopbackServer {
 public:
  enum class Mode { Answer, Hold };
  // `pages` maps a path ("/frame.html") to an HTML body; other paths get 404.
  explicit LoopbackServer(std::map<std::string, std::string> pages, Mode mode = Mode::Answer);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The paths asked for so far, in order (with their queries).
  std::vector<std::string> requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A loopback port nothing listens on (bound once, then closed).
std::uint16_t closed_loopback_port();

}  // namespace diver::gui_test
