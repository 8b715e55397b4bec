// A stand-in portal for the portal client's tests: an HTTP/1.1 server on 127.0.0.1 at an
// ephemeral port. It records every request and answers each path from a queue of scripted
// replies (status, headers, a body sent with a length, chunked or until close, cut short, delayed
// or stalled); a path with nothing queued answers 404.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace diver::zuvevu_testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t body_bytes = 0;  // also for a body that was only counted
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;  // the target without its query
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  enum class Framing { Length, Chunked, UntilClose };
  Framing framing = Framing::Length;
  std::size_t chunk_bytes = 1024;           // piece size of a chunked body
  std::optional<std::size_t> cut_after;     // close after this many body bytes
  std::chrono::milliseconds head_delay{0};  // before the head is sent
  std::chrono::milliseconds body_delay{0};  // between the head and the body
  // A body of this many bytes of `generated_byte` in place of `body`, made while it is sent.
  std::optional<std::uint64_t> generated_length;
};

// Byte `i` of a generated body (a pattern of 251 bytes, a prime, so shifted data shows).
inline char generated_byte(std::uint64_t i) { return static_cast<char>((i % 251) * 131 % 256); }

ScriptedReply json_reply(int status, const nlohmann::json& body);
// A token endpoint answer.
ScriptedReply token_reply(const std::string& access, const std::string& refresh,
                          const std::string& user_id, std::int64_t expires_in = 3600,
                          const nlohmann::json& email = nullptr);

class FakePortal {
 public:
  FakePortal();
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::uint16_t port() const { return port_; }

  // Queues a reply for the next request of `path` (without query).
  void script(const std::string& path, ScriptedReply reply);
  // Answers every request of `path` that finds no queued reply (on the connection's thread).
  void handle(const std::string& path,
              std::function<ScriptedReply(const RecordedRequest&)> handler);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // Request bodies of `path` are counted, not kept (uploads of any size at flat memory).
  void count_bodies_only(const std::string& path);
  // Waits (up to a generous deadline) until `count` requests have arrived.
  bool wait_for_requests(std::size_t count) const;

 private:
  void accept_loop();
  void serve(int fd);
  bool pause(std::chrono::milliseconds duration);  // false when the server stops meanwhile
  bool answer(int fd, const ScriptedReply& reply);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::deque<ScriptedReply>> scripts_;
  std::map<std::string, std::function<ScriptedReply(const RecordedRequest&)>> handlers_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> counted_paths_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace diver::zuvevu_testing
