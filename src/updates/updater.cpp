/*
 * Checks over HTTPS whether a newer release exists, and streams a release's package into a newly
 * created file. A check builds its address from the configured origin and version, gathers the
 * answer in memory, parses it and hands back a release only if its version compares as greater. A
 * download runs from the transport into a reader that judges status and size, writes to the
 * descriptor and reports progress; the file is flushed before success is answered. Readers stop a
 * transfer by returning Stop and leave the reason in a field, which the calling function inspects
 * once perform returns.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "build_config.h"
#include "context/app_config.h"
#include "logging/log.h"
#include "platform/errno_text.h"
#include "release_key.h"
#include "shell/app.h"
#include "shell/clock.h"
#include "updates/build_target.h"
#include "updates/log_target.h"
#include "zuvevu/http.h"

namespace diver::updates {

namespace {

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = kBuildTarget.arch;
constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

std::string user_agent() { return fmt::format("diver-desktop-updater/{}", DIVER_VERSION); }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_https(std::string_view url) { return starts_with_ignoring_case(url, "https://"); }

std::expected<std::shared_ptr<zuvevu::HttpTransport>, UpdateFailure> transport_for(
    const UpdaterConfig& config) {
  // A configured transport is used as it is: the user agent, stall timeout and certificate file
  // below reach only the transport built here.
  if (config.transport) return config.transport;
  zuvevu::TransportSettings settings;
  settings.user_agent = user_agent();
  settings.read_timeout = config.stall_timeout;
  settings.ca_file = config.ca_file;
  auto made = zuvevu::make_curl_transport(std::move(settings));
  if (!made) return std::unexpected(UpdateFailure{FailureKind::Http, made.error()});
  return *made;
}

// Reads the answer to a check into memory, within a limit far above any release document.
class DocumentReader final : public zuvevu::ResponseReader {
 public:
  zuvevu::ReadOn on_head(const zuvevu::HttpHead& head) override {
    // The status is only recorded, because 204 and error answers need different outcomes, which
    // check_for_update decides after the transfer.
    status = head.status;
    return zuvevu::ReadOn::Continue;
  }
  zuvevu::ReadOn on_data(std::string_view piece) override {
    // Tested before appending, so the body stays within 1,048,576 bytes; a document of exactly
    // that size is still accepted.
    if (body.size() + piece.size() > kMaxDocumentBytes) {
      too_large = true;
      return zuvevu::ReadOn::Stop;
    }
    body.append(piece);
    return zuvevu::ReadOn::Continue;
  }
  int status = 0;
  std::string body;
  bool too_large = false;
};

using platform::errno_text;

// Writes each piece to the package file as it arrives.
class FileReader final : public zuvevu::ResponseReader {
 public:
  FileReader(int fd, const UpdaterConfig& config, const DownloadRequest& request)
      : fd_(fd), config_(config), request_(request) {}

  zuvevu::ReadOn on_head(const zuvevu::HttpHead& head) override {
    // Stopping at the head keeps the body of an error answer out of the package file.
    if (head.status < 200 || head.status > 299) {
      failure = {FailureKind::Network,
                 fmt::format("Download request failed with status: {}", head.status)};
      return zuvevu::ReadOn::Stop;
    }
    // A missing or unreadable length leaves the total empty; the download goes on and on_data
    // still enforces the cap.
    if (auto length = head.header("Content-Length")) total = parse_content_length(*length);
    if (total && *total > config_.max_download_bytes) {
      failure = {FailureKind::Network,
                 fmt::format("the package announces {} bytes, more than the {} allowed", *total,
                             config_.max_download_bytes)};
      return zuvevu::ReadOn::Stop;
    }
    return zuvevu::ReadOn::Continue;
  }

  zuvevu::ReadOn on_data(std::string_view piece) override {
    // Counts the bytes that really arrive, since the announced length may be absent or too small.
    // A piece that would cross the cap is refused whole, before any of it is written.
    if (received + piece.size() > config_.max_download_bytes) {
      failure = {FailureKind::Network,
                 fmt::format("the package is larger than the {} bytes allowed",
                             config_.max_download_bytes)};
      return zuvevu::ReadOn::Stop;
    }
    // One write may take only part of the piece: if 4,096 of 16,384 bytes are taken, the loop
    // continues with the remaining 12,288. An interrupted write is repeated with nothing counted.
    while (!piece.empty()) {
      ssize_t wrote = ::write(fd_, piece.data(), piece.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        failure = {FailureKind::FileSystem,
                   errno_text("cannot write", request_.destination, errno)};
        return zuvevu::ReadOn::Stop;
      }
      received += static_cast<std::uint64_t>(wrote);
      piece.remove_prefix(static_cast<std::size_t>(wrote));
    }
    const auto now = request_.clock ? request_.clock->now() : std::chrono::steady_clock::now();
    if (throttle_.should_report(now) && request_.on_progress)
      request_.on_progress(DownloadProgress{received, total});
    return zuvevu::ReadOn::Continue;
  }

  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  // Set just before a Stop; download_release reads it ahead of the transport's own result.
  std::optional<UpdateFailure> failure;

 private:
  // Borrowed, as are the two references below: download_release closes the descriptor and keeps
  // the config and request alive for the whole transfer.
  int fd_;
  const UpdaterConfig& config_;
  const DownloadRequest& request_;
  ProgressThrottle throttle_;
};

}  // namespace

UpdaterConfig default_updater_config() {
  UpdaterConfig config;
  config.portal_origin = std::string(context::portal_origin_text());
  config.current_version = DIVER_VERSION;
  config.public_key = DIVER_UPDATER_PUBKEY;
  return config;
}

std::shared_ptr<const UpdaterConfig> updater_config(const shell::App& app) {
  // The registered state is looked up on each call and wins. The fallback is built once, on first
  // use, and shared by later callers; initialisation of a local static is thread-safe.
  if (auto registered = app.try_state<UpdaterConfig>()) return registered;
  static const auto built = std::make_shared<const UpdaterConfig>(default_updater_config());
  return built;
}

std::expected<std::string, UpdateFailure> update_endpoint(std::string_view origin,
                                                          std::string_view version) {
  if (!is_https(origin))
    return std::unexpected(UpdateFailure{
        FailureKind::InsecureUrl, fmt::format("the update endpoint {} is not https", origin)});
  // Any path of the origin gives way to the endpoint's absolute path.
  std::string_view base = origin;
  // The search starts at index 8, behind the scheme's own slashes. With a host of 11 characters, a
  // path's slash is found at index 19 and the base keeps the 19 characters before it.
  if (auto slash = base.find('/', std::string_view("https://").size());
      slash != std::string_view::npos)
    base = base.substr(0, slash);
  std::string encoded;
  for (char c : version) {
    // The unsigned value keeps bytes from 0x80 up from turning negative where char is signed.
    // "1.2.0+5" becomes "1.2.0%2B5".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '+') {
      encoded += fmt::format("%{:02X}", byte);
    } else {
      encoded += c;
    }
  }
  return fmt::format("{}/api/desktop/update/{}/{}/{}", base, kTarget, kArch, encoded);
}

std::vector<std::string> platform_keys() {
  // No packaging step marks this build with an installer kind, so only target and arch count.
  return {fmt::format("{}-{}", kTarget, kArch)};
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
      return std::nullopt;
  // Just one sign is dropped: "+42" gives 42, while "+" and "++42" give none.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes, while 6
    // lowers the bound by one and is refused.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

std::expected<std::optional<Release>, UpdateFailure> check_for_update(const UpdaterConfig& config) {
  auto endpoint = update_endpoint(config.portal_origin, config.current_version);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto transport = transport_for(config);
  if (!transport) return std::unexpected(transport.error());

  zuvevu::HttpRequest request;
  request.url = *endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.total_timeout = config.check_timeout;
  DocumentReader reader;
  auto sent = (*transport)->perform(request, reader);
  if (!sent) return std::unexpected(UpdateFailure{FailureKind::Http, sent.error()});
  // Comes before the status and the parser, because the body then lacks at least the refused
  // piece.
  if (reader.too_large)
    return std::unexpected(
        UpdateFailure{FailureKind::InvalidReleaseDocument, "the release document is too large"});
  // Must precede the parse: 204 lies inside the accepted range but carries no document.
  if (reader.status == 204) return std::nullopt;
  if (reader.status < 200 || reader.status > 299) {
    log::warn(kUpdatesTarget, "[desktop] the update endpoint answered status {}", reader.status);
    return std::unexpected(
        UpdateFailure{FailureKind::NoValidReleaseDocument,
                      fmt::format("the update endpoint answered status {}", reader.status)});
  }
  auto release = parse_release_document(reader.body, platform_keys());
  if (!release) {
    log::warn(kUpdatesTarget, "[desktop] {}", release.error().text);
    return std::unexpected(release.error());
  }
  auto order = compare_versions(release->version, config.current_version);
  if (!order)
    return std::unexpected(UpdateFailure{
        FailureKind::InvalidVersion,
        fmt::format("the release version {} is no semantic version", release->version)});
  // Equal and older releases count as nothing newer. With 1.4.0 running, 1.4.0 and 1.3.9 give none
  // and 1.5.0 is handed on.
  if (*order <= 0) return std::nullopt;
  return std::move(*release);
}

bool ProgressThrottle::should_report(std::chrono::steady_clock::time_point now) {
  // Refused calls leave last_ alone, so steady traffic cannot postpone a report: calls at 0, 60,
  // 110 and 170 ms report at 0 and 110.
  if (last_ && now - *last_ <= std::chrono::nanoseconds(99'999'999)) return false;
  last_ = now;
  return true;
}

std::expected<std::uint64_t, UpdateFailure> download_release(const UpdaterConfig& config,
                                                             const DownloadRequest& request) {
  // The package's signature is what protects it, whatever carries it.
  if (!is_https(request.url))
    log::warn(kUpdatesTarget, "[desktop] the update download address is not https: {}",
              request.url);
  // Obtained before the file is created, so a failure here leaves nothing on disk.
  auto transport = transport_for(config);
  if (!transport) return std::unexpected(transport.error());

  // O_EXCL makes an existing path, even a symbolic link, an error instead of overwriting it. Mode
  // 0600 limits the file to its owner, and O_CLOEXEC keeps the descriptor from surviving an exec.
  const int fd = ::open(request.destination.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return std::unexpected(UpdateFailure{FailureKind::FileSystem,
                                         errno_text("cannot create", request.destination, errno)});
  // Closes the descriptor on every return below; the file itself stays, even after a failure.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  zuvevu::HttpRequest http;
  http.url = request.url;
  http.headers = {{"Accept", "application/octet-stream"}};
  // No total time limit is set, unlike in the check; the stop token lets the program's end break
  // off a long transfer.
  http.stop = request.stop;
  FileReader reader(fd, config, request);
  auto sent = (*transport)->perform(http, reader);
  // The reader's reason goes first, as it names the status, size or write error behind the stop.
  if (reader.failure) return std::unexpected(*reader.failure);
  if (!sent) return std::unexpected(UpdateFailure{FailureKind::Http, sent.error()});
  if (*sent == zuvevu::TransferEnd::Cancelled)
    return std::unexpected(UpdateFailure{FailureKind::Abandoned, "the download was abandoned"});
  // Bytes already written do not count as success unless the transfer ran to its end.
  if (*sent != zuvevu::TransferEnd::Complete)
    return std::unexpected(UpdateFailure{FailureKind::Http, "the download ended early"});
  // Write errors that the kernel held back can surface here, so success is answered only
  // afterwards.
  if (::fsync(fd) != 0)
    return std::unexpected(UpdateFailure{FailureKind::FileSystem,
                                         errno_text("cannot flush", request.destination, errno)});
  // Bypasses the throttle, so the last report is not swallowed, and gives a total even if the
  // server announced none.
  if (request.on_progress) request.on_progress(DownloadProgress{reader.received, reader.received});
  return reader.received;
}

}  // namespace diver::updates
