/*
 * Serves scripted HTTP replies over real loopback sockets. One thread accepts connections and
 * starts a thread for each, which reads a request, records it, picks a reply by path and sends it,
 * repeating while the connection may stay open. Test threads and server threads share the scripts,
 * the records and the connection list under one mutex. One condition variable announces both new
 * requests and the stop, so tests can wait for traffic and delayed replies can be interrupted.
 */
#include "fake_portal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace diver::zuvevu_testing {
namespace {

// Call it directly after the failed system call, since another call in between could overwrite
// errno.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::system_category().message(errno));
}

// Header names are case-insensitive in HTTP. Only ASCII letters are folded, independent of the
// locale: 'A' (65) plus 32 is 'a' (97).
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A single send may take only part of the data, so the loop drops what went out and continues.
// MSG_NOSIGNAL turns a client that has hung up into a false result instead of a signal that would
// end the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Clients go by the number, so a status without an entry, such as 413, is sent with a placeholder
// phrase.
std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// With repeated headers the first one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

// Without a question mark find returns npos, and substr then yields the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

ScriptedReply json_reply(int status, const nlohmann::json& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = body.dump();
  return reply;
}

// The email is JSON rather than a string so that a test can send null for it.
ScriptedReply token_reply(const std::string& access, const std::string& refresh,
                          const std::string& user_id, std::int64_t expires_in,
                          const nlohmann::json& email) {
  return json_reply(200, {{"access_token", access},
                          {"refresh_token", refresh},
                          {"expires_in", expires_in},
                          {"user", {{"id", user_id}, {"email", email}}}});
}

FakePortal::FakePortal() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket");
  // The zeroed port asks the system to choose a free one, which getsockname reads back below;
  // parallel test runs therefore do not collide.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fail("bind");
  if (::listen(listener_, 64) != 0) fail("listen");
  socklen_t length = sizeof(address);
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("getsockname");
  port_ = ntohs(address.sin_port);
  // Writing to this pipe is how the destructor wakes the acceptor from a poll without a timeout.
  if (::pipe2(wake_, O_CLOEXEC) != 0) fail("pipe");
  // Started last because the loop uses the listener and the pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakePortal::~FakePortal() {
  {
    // Connection threads remove and close their descriptor under this same lock, so the ones
    // listed here are still open. Shutdown makes a blocked recv or send return, and the closing is
    // left to the owning thread.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  (void)!::write(wake_[1], "x", 1);
  // Once the acceptor has ended, no further connection threads can be added to the list taken
  // below.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    // The threads are moved out and joined without the lock, because each needs the mutex to
    // finish; joining while holding it would deadlock.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string FakePortal::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakePortal::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[path].push_back(std::move(reply));
}

void FakePortal::handle(const std::string& path,
                        std::function<ScriptedReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

// Call this before the request is sent, since the list is consulted as soon as a request head has
// been read.
void FakePortal::count_bodies_only(const std::string& path) {
  std::lock_guard lock(mutex_);
  counted_paths_.push_back(path);
}

std::vector<RecordedRequest> FakePortal::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakePortal::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  // requests() returned a private copy, so moving elements out of it leaves the record intact.
  for (auto& request : requests())
    if (request.path() == path) out.push_back(std::move(request));
  return out;
}

// Counts requests since the server started, not since this call. The result is false after 30
// seconds.
bool FakePortal::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return requests_.size() >= count; });
}

void FakePortal::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop takes precedence over a waiting connection.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The stop check and the registration share one lock. Either the destructor finds the
    // descriptor in the list, or this thread sees the stop and closes it.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Other requests also notify the condition variable; the predicate makes the wait go on for the
// remaining time. A zero duration returns at once.
bool FakePortal::pause(std::chrono::milliseconds duration) {
  if (duration.count() == 0) return true;
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

// Bytes received beyond one request stay in the buffer and become the start of the next, which
// keeps persistent connections working.
void FakePortal::serve(int fd) {
  std::string buffer;
  char chunk[16384];
  bool open = true;
  while (open) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
      if (got <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    if (!open) break;
    RecordedRequest request;
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" the blanks are at 3 and 10, so the target is the 6 characters from
    // position 4.
    const auto first = request_line.find(' ');
    const auto second = request_line.find(' ', first + 1);
    request.method = request_line.substr(0, first);
    request.target = request_line.substr(first + 1, second - first - 1);
    // A head with only a request line has no line break, and starting at its end skips the header
    // loop.
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(at, end - at);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      at = end + 2;
    }
    const std::size_t body_length = std::stoul(request.header("Content-Length").value_or("0"));
    bool count_only;
    {
      std::lock_guard lock(mutex_);
      count_only = std::find(counted_paths_.begin(), counted_paths_.end(), request.path()) !=
                   counted_paths_.end();
    }
    request.body_bytes = body_length;
    if (count_only) {
      // Part of the body may have arrived with the head. Of 40000 bytes with 1000 buffered, 39000
      // are read and discarded, and no recv asks for more than is left, so the next request is not
      // touched.
      std::size_t left = body_length;
      const std::size_t buffered = std::min(left, buffer.size());
      buffer.erase(0, buffered);
      left -= buffered;
      while (left > 0) {
        const ssize_t got = ::recv(fd, chunk, std::min(left, sizeof(chunk)), 0);
        if (got <= 0) break;
        left -= static_cast<std::size_t>(got);
      }
      // A body that breaks off ends the connection without the request being recorded.
      if (left > 0) break;
    }
    while (!count_only && buffer.size() < body_length) {
      const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
      if (got <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    if (!open) break;
    if (!count_only) {
      request.body = buffer.substr(0, body_length);
      buffer.erase(0, body_length);
    }

    std::optional<ScriptedReply> reply;
    std::function<ScriptedReply(const RecordedRequest&)> handler;
    {
      // Choosing the reply and recording the request under one lock keeps the record in the order
      // in which queued replies were handed out.
      std::lock_guard lock(mutex_);
      auto& queue = scripts_[request.path()];
      if (!queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else if (auto found = handlers_.find(request.path()); found != handlers_.end()) {
        // Copied so that it runs after the lock is released; a handler may then call script or
        // requests itself without deadlocking.
        handler = found->second;
      }
      // Recorded before the reply goes out, so a client holding its answer can rely on finding the
      // request.
      requests_.push_back(request);
    }
    changed_.notify_all();
    if (!reply)
      reply = handler ? handler(request) : json_reply(404, {{"error", "nothing scripted"}});
    open = answer(fd, *reply);
  }
  // Removing and closing happen together, otherwise the destructor could shut down a descriptor
  // number that has been reused.
  std::lock_guard lock(mutex_);
  std::erase(connections_, fd);
  ::close(fd);
}

// Returns whether the connection can take another request; a stop, a failed send, a cut body or
// until-close framing ends it.
bool FakePortal::answer(int fd, const ScriptedReply& reply) {
  if (!pause(reply.head_delay)) return false;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_of(reply.status));
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  switch (reply.framing) {
    case ScriptedReply::Framing::Length:
      // Announces the full length even for a cut body: 10 bytes cut after 4 are declared as 10, so
      // the client can notice the loss.
      head +=
          fmt::format("Content-Length: {}\r\n", reply.generated_length.value_or(reply.body.size()));
      break;
    case ScriptedReply::Framing::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case ScriptedReply::Framing::UntilClose:
      head += "Connection: close\r\n";
      break;
  }
  head += "\r\n";
  if (!send_all(fd, head)) return false;
  if (!pause(reply.body_delay)) return false;
  if (reply.generated_length) {
    const std::uint64_t length = reply.cut_after.value_or(*reply.generated_length);
    // Whole periods of the pattern, so one block serves every offset.
    std::string block(251 * 4096, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = generated_byte(i);
    // A length of 2000000 goes out as one full block of 1028096 bytes and a rest of 971904,
    // without the whole body being in memory.
    for (std::uint64_t at = 0; at < length;) {
      const auto step =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - at));
      if (!send_all(fd, std::string_view(block).substr(0, step))) return false;
      at += step;
    }
    return !reply.cut_after && reply.framing != ScriptedReply::Framing::UntilClose;
  }
  const std::string_view body =
      std::string_view(reply.body).substr(0, reply.cut_after.value_or(reply.body.size()));
  if (reply.framing == ScriptedReply::Framing::Chunked) {
    // A step of zero would keep the loop from advancing.
    const std::size_t step = reply.chunk_bytes == 0 ? 1 : reply.chunk_bytes;
    for (std::size_t at = 0; at < body.size(); at += step) {
      const auto piece = body.substr(at, step);
      // Chunk sizes are hexadecimal in HTTP, so 1024 bytes are announced as 400.
      if (!send_all(fd, fmt::format("{:x}\r\n", piece.size())) || !send_all(fd, piece) ||
          !send_all(fd, "\r\n"))
        return false;
    }
    // The empty chunk marks a complete body, so a cut one must end without it.
    if (!reply.cut_after && !send_all(fd, "0\r\n\r\n")) return false;
  } else if (!send_all(fd, body)) {
    return false;
  }
  return !reply.cut_after && reply.framing != ScriptedReply::Framing::UntilClose;
}

}  // namespace diver::zuvevu_testing
