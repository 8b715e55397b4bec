/*
 * Answers plain HTTP on a loopback port the kernel picks. The constructor binds and listens, then
 * starts one thread that accepts connections and hands each to a thread of its own. These read a
 * request up to the end of its headers, note its path under the mutex, then either write a page
 * and close, or park the socket until destruction. The threads share one State, whose pages and
 * mode stay fixed once the accept thread runs. A byte written to the wake pipe ends the waiting.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace diver::gui_test {

struct LoopbackServer::State {
  std::map<std::string, std::string> pages;
  Mode mode = Mode::Answer;
  int listener = -1;
  // The destructor writes one byte here and no thread reads it, so the read end stays readable and
  // wakes the accept loop and every client still waiting for its request.
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread thread;
  // Guards requests and held, which the client threads fill while a test may be reading the
  // requests.
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<int> held;
  std::vector<std::thread> clients;  // run-thread only

  void serve(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd fds[2] = {{client, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(fds, 2, 10'000) <= 0 || (fds[1].revents & POLLIN)) break;
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string path;
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so 6 characters from 4 on give
    // "/a?x=1". Without a second space the rest of the text is taken.
    if (auto space = request.find(' '); space != std::string::npos) {
      auto end = request.find(' ', space + 1);
      path = request.substr(space + 1, end == std::string::npos ? end : end - space - 1);
    }
    {
      std::lock_guard lock(mutex);
      requests.push_back(path);
      // The socket stays open and unanswered after this thread ends; held now owns it and the
      // destructor closes it.
      if (mode == Mode::Hold) {
        held.push_back(client);
        return;
      }
    }
    std::string bare = path.substr(0, path.find_first_of("?#"));
    auto found = pages.find(bare);
    std::string body = found == pages.end() ? std::string("not found") : found->second;
    std::string head =
        std::string(found == pages.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n") +
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    std::string out = head + body;
    std::size_t sent = 0;
    // A write may take only part of the data, so the loop goes on from what was sent.
    while (sent < out.size()) {
      ssize_t n = write(client, out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(client);
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        // The clients see the same wake byte, so one still waiting for its request need not run
        // out its ten seconds before the join.
        for (auto& client : clients) client.join();
        return;
      }
      if (fds[0].revents & POLLIN) {
        int client = accept(listener, nullptr, nullptr);
        // Each connection on its own thread: an idle one (a browser's spare connection) must
        // not hold up the next.
        if (client >= 0) clients.emplace_back([this, client] { serve(client); });
      }
    }
  }
};

LoopbackServer::LoopbackServer(std::map<std::string, std::string> pages, Mode mode)
    : state_(std::make_shared<State>()) {
  state_->pages = std::move(pages);
  state_->mode = mode;
  state_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (state_->listener < 0 ||
      bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state_->listener, 16) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe(state_->wake) != 0)
    throw std::runtime_error("the loopback server could not start");
  // Port 0 let the kernel choose; getsockname has put the chosen port into address. The socket
  // already listens, so connections made before the thread's first accept wait in the queue.
  state_->port = ntohs(address.sin_port);
  state_->thread = std::thread([state = state_] { state->run(); });
}

LoopbackServer::~LoopbackServer() {
  (void)!write(state_->wake[1], "x", 1);
  // The join comes before any close: until then threads may poll these descriptors or add to held.
  // Afterwards held needs no lock.
  state_->thread.join();
  for (int fd : state_->held) close(fd);
  close(state_->listener);
  close(state_->wake[0]);
  close(state_->wake[1]);
}

std::uint16_t LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// The socket is bound but never listens, and closing it frees the port, so a connection there is
// refused as long as nothing else takes the port.
std::uint16_t closed_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no loopback port");
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace diver::gui_test
