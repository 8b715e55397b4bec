// The one-shot HTTP listener on 127.0.0.1 that receives the browser's redirect at the end of a
// sign-in: it serves loopback peers only, reads one request per connection, answers one of three
// small fixed pages and ends only on a callback that carries the expected state, on cancel, on its
// deadline or when accepting fails. Connections are served side by side, each with a deadline for
// its whole head, so a peer that trickles bytes keeps neither the callback out nor the wait on.
// Requests that do not fit (another path, method or host, a wrong state, bytes that are no UTF-8,
// an oversize head) are answered or dropped and the wait goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

struct sockaddr;

namespace diver::zuvevu {

// A listening socket bound to 127.0.0.1; closed when the owner lets it go.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { close(); }

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  void close();
  int release();  // the descriptor, no longer owned

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A non-blocking listener on 127.0.0.1 at a port the system chooses, or the error text
// ("loopback port not available: …" when the socket cannot be made, bound or set listening).
[[nodiscard]] std::expected<LoopbackListener, std::string> bind_loopback_listener();

struct LoopbackOutcome {
  enum class Kind { Code, Denied, TimedOut, Cancelled, LocalIo };
  Kind kind = Kind::TimedOut;
  std::string text;  // the code, the cleaned error value or the system's error text
  bool operator==(const LoopbackOutcome&) const = default;
};

using LoopbackClock = std::function<std::chrono::steady_clock::time_point()>;

// Serves `listener` until a callback with `expected_state` arrives, `cancel` is set or `stop`
// requested (both end it as cancelled) or `wait` has passed on `now`; closes the listener before
// it returns. Blocking: run it on the blocking pool.
LoopbackOutcome run_loopback_server(LoopbackListener listener, std::string expected_state,
                                    std::chrono::steady_clock::duration wait,
                                    std::shared_ptr<const std::atomic<bool>> cancel,
                                    const LoopbackClock& now, std::stop_token stop = {});

enum class LoopbackPage { InvalidRequest, Cancelled, Done };

// The page's whole HTML document.
std::string_view loopback_page(LoopbackPage page);

// The head and body of one answer ("HTTP/1.1 200 OK" …, "Connection: close").
std::string http_response_text(int status, std::string_view body);

// What one request gets: the status and page, and the outcome when it ends the wait.
struct CallbackAnswer {
  int status = 400;
  LoopbackPage page = LoopbackPage::InvalidRequest;
  std::optional<LoopbackOutcome> outcome;
  bool operator==(const CallbackAnswer&) const = default;
};

// Handles the bytes read from one connection (the head and whatever came after it).
CallbackAnswer handle_callback_request(std::string_view request, std::uint16_t port,
                                       std::string_view expected_state);

// The error value itself when it is 1 to 40 of "a"–"z" and "_", else "access_denied".
std::string check_callback_error(std::string_view value);
// 16 to 512 of A-Z, a-z, 0-9, "-", ".", "_" and "~".
bool check_callback_value(std::string_view value);
// Equal texts, compared in a time that depends only on their lengths.
bool same_state(std::string_view a, std::string_view b);
// 127.0.0.0/8 or ::1.
bool is_loopback_peer(const sockaddr* peer);

}  // namespace diver::zuvevu
