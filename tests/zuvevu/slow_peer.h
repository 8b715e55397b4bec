// A local peer that connects to the sign-in listener and trickles a request one byte at a time,
// as a hostile program on the same machine could, until the listener hangs up or it is told to
// stop.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

namespace diver::zuvevu_testing {

class SlowPeer {
 public:
  // Connected when the constructor returns, so the listener has it queued before anything that
  // connects later.
  SlowPeer(std::uint16_t port, std::string text,
           std::chrono::milliseconds pace = std::chrono::milliseconds(100))
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    closed_ = finished_.get_future();
    thread_ = std::thread([this, text = std::move(text), pace] { trickle(text, pace); });
  }
  ~SlowPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  SlowPeer(const SlowPeer&) = delete;
  SlowPeer& operator=(const SlowPeer&) = delete;

  bool connected() const { return connected_; }
  // Whether the listener hung up within `limit`.
  bool wait_closed(std::chrono::seconds limit) {
    return closed_.wait_for(limit) == std::future_status::ready && closed_.get();
  }
  std::size_t sent() const { return sent_; }
  // What the listener answered; read only after wait_closed.
  const std::string& received() const { return received_; }

 private:
  void trickle(const std::string& text, std::chrono::milliseconds pace) {
    bool hung_up = false;
    for (std::size_t i = 0; connected_ && i < text.size() && !stop_;) {
      // The pause between bytes doubles as the watch for the listener's answer or hang-up.
      pollfd watch{fd_, POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(pace.count())) > 0) {
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (got > 0) {
          received_.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        hung_up = true;
        break;
      }
      if (::send(fd_, &text[i], 1, MSG_NOSIGNAL) != 1) {
        hung_up = true;
        break;
      }
      ++i;
      ++sent_;
    }
    finished_.set_value(hung_up);
  }

  int fd_;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::string received_;
  std::promise<bool> finished_;
  std::future<bool> closed_;
  std::thread thread_;
};

// A request head that never ends: what a trickling peer sends.
inline std::string endless_head() { return "GET /callback?state=" + std::string(9'000, 'x'); }

}  // namespace diver::zuvevu_testing
