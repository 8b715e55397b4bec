// The HTTP transport the portal client sends through: one request, the answer's head and its body
// pieces handed to a reader as they arrive. The program's transport is libcurl; tests put a
// scripted one in its place for answers a real connection cannot produce.
//
// Redirects are never followed: a 3xx answer is handed to the reader like any other. The bearer
// token goes out as the Authorization header and is never written to the log.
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
#include <vector>

namespace diver::zuvevu {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> bearer;  // sent as "Authorization: Bearer <token>"
  std::string body;                   // sent when the method is not GET
  // A body pulled piece by piece while it is sent, in place of `body`: fills at most `capacity`
  // bytes and answers how many (0 at its end), or an error text that fails the transfer.
  std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t capacity)>
      body_source;
  std::uint64_t body_source_length = 0;  // announced as Content-Length
  std::optional<std::chrono::milliseconds> total_timeout;
  // Set from another thread, it ends the transfer within about 100 ms.
  const std::atomic<bool>* cancel = nullptr;
  // The program is ending: the transfer ends at once, as if cancelled.
  std::stop_token stop;
};

struct HttpHead {
  int status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, names as sent
  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The exact body length the answer declares; none for chunked answers or without a length.
  std::optional<std::uint64_t> content_length() const;
};

enum class ReadOn { Continue, Stop };

class ResponseReader {
 public:
  virtual ~ResponseReader() = default;
  // The final head (after any 1xx); Stop ends the transfer without reading the body.
  virtual ReadOn on_head(const HttpHead& head) = 0;
  // One piece of the body, in order; Stop ends the transfer.
  virtual ReadOn on_data(std::string_view piece) = 0;
};

enum class TransferEnd {
  Complete,   // the whole answer was read
  Stopped,    // the reader asked to stop
  Cancelled,  // the request's cancel flag was set, or its stop requested
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request and feeds the answer to `reader`. The error is the transport's text (no
  // connection, a time-out, a broken body stream), never holding the request's secrets.
  [[nodiscard]] virtual std::expected<TransferEnd, std::string> perform(const HttpRequest& request,
                                                                        ResponseReader& reader) = 0;
};

struct TransportSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest wait for the head and for each further piece of the body.
  std::chrono::seconds read_timeout{60};
  // A PEM file of the certificates to trust instead of the system's; empty: the system's.
  std::string ca_file;
};

// libcurl over OpenSSL, connections pooled across requests; the error is curl's text.
[[nodiscard]] std::expected<std::shared_ptr<HttpTransport>, std::string> make_curl_transport(
    TransportSettings settings);

}  // namespace diver::zuvevu
