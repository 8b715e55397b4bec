/*
 * Runs a small HTTPS server inside the test process. The constructor has openssl write the
 * certificates, loads them into a TLS context, binds a loopback socket and starts the accepting
 * thread. That thread gives each connection a thread of its own, which reads one request, records
 * it, looks up the scripted answer by path and writes it out before ending the connection. The
 * scripts, the recorded requests, the connection list and the stop flag are shared under one
 * mutex. Delays wait on a condition variable, so the destructor can cut them short and join every
 * thread before it frees what they use.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace diver::updates_testing {

namespace {

// The commands passed here send their output to /dev/null, so the exception carries the command
// text as the only clue to what failed.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Folds ASCII letters only, whatever the locale, which is enough for comparing header names.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Moves on by the count SSL_write reports until everything is sent. Empty data returns true
// without a call to SSL_write; false means the connection is no longer usable and the caller
// should finish.
bool write_all(SSL* ssl, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    int wrote = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// An empty body leaves `pieces` empty, so the reply is headers alone; with status 204, serve()
// leaves out Content-Length too.
Answer json_answer(int status, const std::string& body) {
  Answer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  if (!body.empty()) answer.pieces = {body};
  return answer;
}

// Names compare without regard to case, as HTTP requires. When a header was sent more than once,
// the first value is returned.
std::optional<std::string> SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

TlsServer::TlsServer() {
  // A client that hangs up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  const auto folder = dir_.path().string();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
  run("cd '" + folder + "' && openssl req -x509 " + ec +
      " -keyout ca.key -out ca.pem -subj /CN=updates-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
      " >/dev/null 2>&1");
  // The server certificate is signed by the authority made just before, so that command has to run
  // first. The client connects by address, hence the IP entry in subjectAltName.
  run("cd '" + folder + "' && openssl req -x509 " + ec +
      " -keyout server.key -out server.pem -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -CA ca.pem -CAkey ca.key >/dev/null 2>&1");
  ca_file_ = dir_.path() / "ca.pem";

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr ||
      SSL_CTX_use_certificate_file(ctx, (dir_.path() / "server.pem").c_str(), SSL_FILETYPE_PEM) !=
          1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir_.path() / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the test server's TLS context cannot be set up");
  ctx_ = ctx;

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed structure leaves the port at 0, which lets the kernel pick a free one. getsockname
  // below reads the chosen port back for origin().
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("the test server cannot listen");
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last: the thread uses the context and the listening socket as soon as it runs.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The flag is set and open connections are shut down under the lock, which
// wakes threads blocked in reads or writes; the condition variable wakes those in pause(). The
// acceptor is joined before `threads_` is walked, since it is the one that adds to it. Descriptors
// and the context are released once no thread can use them.
TlsServer::~TlsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  for (int fd : connections_) ::close(fd);
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsServer::answer(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::vector<SeenRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// True when the whole duration has passed, false as soon as the server is stopping. The wait
// releases the mutex, so other connections go on meanwhile.
bool TlsServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

void TlsServer::accept_loop() {
  while (true) {
    pollfd wait{listener_, POLLIN, 0};
    // The 100 ms limit makes the loop look at `stopping_` regularly even when no client connects.
    if (::poll(&wait, 1, 100) < 0) return;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if ((wait.revents & POLLIN) == 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    // The stop may have come between the first look and the accept. The destructor has then
    // already walked `connections_` and would not shut this descriptor down, so it is closed here
    // and gets no thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // Shuts the socket down but leaves the descriptor open. It stays listed in `connections_`, and
  // closing it here could let the number be reused before the destructor shuts down and closes the
  // listed ones.
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::shutdown(fd, SHUT_RDWR);
  };
  if (SSL_accept(ssl) != 1) return finish();
  std::string head;
  char buffer[4096];
  // A request head may arrive over several reads; it is complete at the blank line. A request body
  // is not read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    int got = SSL_read(ssl, buffer, sizeof(buffer));
    if (got <= 0) return finish();
    head.append(buffer, static_cast<std::size_t>(got));
  }
  SeenRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // index 4.
  auto space = first.find(' ');
  auto second = first.find(' ', space + 1);
  request.method = first.substr(0, space);
  request.target = first.substr(space + 1, second - space - 1);
  std::size_t at = line_end + 2;
  while (true) {
    auto end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = head.substr(at, end - at);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    at = end + 2;
  }
  Answer answer;
  {
    // The request is recorded before any delay, so a test sees it even if the client gives up. The
    // answer is copied out, so the lock is not held while waiting or writing.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The query is dropped for the lookup only; the recorded target keeps it.
    auto path = request.target.substr(0, request.target.find('?'));
    auto found = answers_.find(path);
    if (found == answers_.end()) {
      answer.status = 404;
    } else {
      answer = found->second;
    }
  }
  if (answer.head_delay.count() > 0 && !pause(answer.head_delay)) return finish();
  std::size_t size = 0;
  for (const auto& piece : answer.pieces) size += piece.size();
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                    "\r\nConnection: close\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  if (answer.content_length && answer.status != 204)
    out += "Content-Length: " + std::to_string(size) + "\r\n";
  out += "\r\n";
  if (!write_all(ssl, out)) return finish();
  for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
    // The delay falls between pieces, not before the first one.
    if (i > 0 && answer.piece_delay.count() > 0 && !pause(answer.piece_delay)) return finish();
    if (!write_all(ssl, answer.pieces[i])) return finish();
    if (answer.stall_after_first_piece) {
      // Holds the connection open and silent in 100 ms steps until the server stops; the remaining
      // pieces are not sent.
      while (pause(std::chrono::milliseconds(100))) {
      }
      return finish();
    }
  }
  finish();
}

}  // namespace diver::updates_testing
