// The libcurl transport. Each request runs on a multi handle of its own so that a cancel flag is
// looked at every 100 ms while the transfer waits, and the program's stop wakes it at once;
// connections, DNS answers and TLS sessions are shared across requests through one share handle.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "shell/blocking_wait.h"
#include "zuvevu/http.h"

namespace diver::zuvevu {

namespace {

constexpr long kCancelPollMs = 100;
constexpr long kReceiveBufferBytes = 256 * 1024;

// curl's global set-up must come before its other calls; the once flag keeps concurrent first
// callers from running it twice and makes the later ones wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

// Loopback never goes through a proxy; what the environment exempts stays exempt.
std::string no_proxy_list() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value && *value) {
      list += ',';
      list += value;
      break;
    }
  }
  return list;
}

// State of one request, shared by the curl callbacks through their user pointer. It lives on
// perform's stack; the reader and the request belong to perform's caller and are only borrowed.
struct Transfer {
  ResponseReader* reader = nullptr;
  const HttpRequest* request = nullptr;
  std::optional<std::string> body_error;
  HttpHead head;
  bool in_head = false;
  bool head_delivered = false;
  bool stopped = false;
};

// Called by curl for each header line. It collects the lines into transfer.head and hands the head
// to the reader at the blank line. A return other than `length` makes curl abort, which is how
// Stop is carried out.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Trailers arrive here after the body; they are not part of the head.
  if (transfer.head_delivered) return length;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // Each status line starts a fresh head, so headers of an interim 1xx answer do not mix with
    // those of the final one.
    transfer.head = HttpHead{};
    transfer.in_head = true;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404, and a line
      // without digits there gives 0.
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
      transfer.head.status = status;
    }
    return length;
  }
  if (!transfer.in_head) return length;
  if (line == "\r\n" || line == "\n") {
    transfer.in_head = false;
    if (transfer.head.status < 200) return length;  // an interim answer; the final one follows
    transfer.head_delivered = true;
    if (transfer.reader->on_head(transfer.head) == ReadOn::Stop) {
      transfer.stopped = true;
      return 0;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    transfer.head.headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  return length;
}

// Passes each piece to the reader without keeping a copy; the view is valid only during the call.
// A return of 0 for a non-empty piece makes curl end the transfer with a write error, which
// perform turns into Stopped when `stopped` is set.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_delivered || transfer.stopped) return 0;
  if (length == 0) return 0;
  if (transfer.reader->on_data(std::string_view(data, length)) == ReadOn::Stop) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

// Fills curl's upload buffer from the request's body_source. A returned 0 tells curl that the body
// has ended, so a failure needs the separate abort value, and its text is kept for perform to
// return.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto filled = transfer.request->body_source(buffer, size * count);
  if (!filled) {
    transfer.body_error = std::move(filled.error());
    return CURL_READFUNC_ABORT;
  }
  return std::min(*filled, size * count);
}

// Calls of perform share little: each has its own easy handle, multi handle and Transfer, the
// settings are only read, and the share handle is guarded by locks_. Copying is off because the
// share keeps a pointer to this object and the destructor frees the share.
class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(TransportSettings settings, CURLSH* share)
      : settings_(std::move(settings)), share_(share), no_proxy_(no_proxy_list()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Runs before the members are destroyed, so locks_ still exists if curl locks during the
  // clean-up.
  ~CurlTransport() override { curl_share_cleanup(share_); }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  std::expected<TransferEnd, std::string> perform(const HttpRequest& request,
                                                  ResponseReader& reader) override {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                curl_multi_cleanup);
    if (!easy || !multi) return std::unexpected(std::string("curl could not be set up"));
    CURL* handle = easy.get();

    curl_slist* list = nullptr;
    for (const auto& header : request.headers)
      list = curl_slist_append(list, (header.name + ": " + header.value).c_str());
    if (request.bearer)
      list = curl_slist_append(list, ("Authorization: Bearer " + *request.bearer).c_str());
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
    // curl does not copy the list, so it must outlive the transfer; the holder frees it on each
    // return path.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    Transfer transfer;
    transfer.reader = &reader;
    transfer.request = &request;
    std::array<char, CURL_ERROR_SIZE> error{};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    // A URL with another scheme, such as file, fails instead of being fetched.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy_.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    if (!settings_.ca_file.empty())
      curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connect_timeout.count()));
    // The read time-out: less than one byte in that many seconds ends the transfer, for the wait
    // for the head as for each later piece of the body.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings_.read_timeout.count()));
    // Zero means no overall limit: a long download is then bounded by the connect and read
    // time-outs.
    curl_easy_setopt(
        handle, CURLOPT_TIMEOUT_MS,
        request.total_timeout ? static_cast<long>(request.total_timeout->count()) : 0L);
    // Large answers (downloads) arrive in fewer, larger pieces: fewer writes and reports.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (request.method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      // An answer to HEAD announces a body it never sends: curl must not wait for it.
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
      // The POST options below set up the body; this changes only the verb, for example to PUT.
      if (request.method != "POST")
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.body_source) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &on_read);
        curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body_source_length));
      } else {
        // The size is given explicitly, so a body holding zero bytes is sent whole. curl keeps
        // only the pointer to the body, which therefore must stay unchanged until perform returns.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      }
    }

    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
      return std::unexpected(std::string("curl could not start the request"));
    bool cancelled = false;
    int running = 1;
    {
      // The whole exchange is a wait for the network: on a worker it is a managed wait, so a
      // portal that never answers holds no worker the other commands need.
      shell::BlockingWait waiting;
      // The program's end wakes the poll at once instead of at its next round.
      std::stop_callback wake(request.stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
      // Leaving the block destroys `wake`, which waits for a callback still running, so no wake-up
      // reaches the multi handle after it is freed.
      while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        // Looked at before the cancel flag, so a transfer that has just finished counts as
        // finished, not cancelled.
        if (running == 0) break;
        if ((request.cancel && request.cancel->load()) || request.stop.stop_requested()) {
          cancelled = true;
          break;
        }
        // Returns early when a socket is ready, otherwise after 100 ms, so the flag is read about
        // ten times a second while nothing arrives.
        curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr);
      }
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
        finished = true;
      }
    }
    curl_multi_remove_handle(multi.get(), handle);

    // The order matters: a stop by the reader also shows up as a curl write error, and a failing
    // body_source as an abort, so both are reported by their own cause before `result` is looked
    // at.
    if (transfer.stopped) return TransferEnd::Stopped;
    if (cancelled) return TransferEnd::Cancelled;
    if (!finished) return std::unexpected(std::string("the transfer did not finish"));
    if (transfer.body_error) return std::unexpected(std::move(*transfer.body_error));
    if (result != CURLE_OK) {
      const std::string text =
          error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(result);
      return std::unexpected(text);
    }
    if (!transfer.head_delivered) return std::unexpected(std::string("the answer had no head"));
    return TransferEnd::Complete;
  }

 private:
  // Each kind of shared data has its own mutex, indexed by curl's number for it, so DNS look-ups
  // do not wait for the connection pool. The access type is ignored: readers lock exclusively too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
  }

  TransportSettings settings_;
  CURLSH* share_;
  std::string no_proxy_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace

std::expected<std::shared_ptr<HttpTransport>, std::string> make_curl_transport(
    TransportSettings settings) {
  init_curl_once();
  CURLSH* share = curl_share_init();
  if (!share) return std::unexpected(std::string("curl could not set up its connection pool"));
  // The transport takes over the share handle and frees it in its destructor.
  return std::make_shared<CurlTransport>(std::move(settings), share);
}

}  // namespace diver::zuvevu
