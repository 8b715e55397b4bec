// The updater: asks the update endpoint under the portal origin for a newer release and streams
// a release's package to a file. Both go through the portal client's HTTP transport (libcurl);
// the check has a 20-second limit, the download a stall limit and a size cap instead, and ends
// at the program's stop.
//
// `UpdaterConfig` is what the program builds the updater from. The program runs with the build's
// values; tests register one of their own as a managed state to point it at a loopback server
// with a test certificate and a test key.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "updates/release.h"

namespace diver::shell {
class App;
class Clock;
}  // namespace diver::shell

namespace diver::zuvevu {
class HttpTransport;
}

namespace diver::updates {

struct UpdaterConfig {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::updates::UpdaterConfig";
  std::string portal_origin;    // https origin the endpoint path is joined onto
  std::string current_version;  // the running package version
  std::string public_key;       // base64 of a minisign public key file
  std::string ca_file;          // certificates to trust instead of the system's; empty: system
  std::chrono::milliseconds check_timeout{20'000};
  std::chrono::seconds stall_timeout{60};  // no byte for this long ends a download
  std::uint64_t max_download_bytes = 512ull * 1024 * 1024;
  std::chrono::nanoseconds first_check_delay = std::chrono::seconds(8);
  std::chrono::nanoseconds check_interval = std::chrono::seconds(21'600);
  // The running program, replaced by an installation; empty: /proc/self/exe as it was at start.
  std::filesystem::path executable;
  // Starts the installed program; empty: release the single-instance guard and re-execute.
  std::function<void(const shell::App&)> restart;
  // The transport to send through; none: libcurl with the settings above.
  std::shared_ptr<zuvevu::HttpTransport> transport;
};

// The build's configuration: the compiled-in origin, version and release key.
[[nodiscard]] UpdaterConfig default_updater_config();
// The registered configuration, or the build's.
[[nodiscard]] std::shared_ptr<const UpdaterConfig> updater_config(const shell::App& app);

// "<origin>/api/desktop/update/linux/<arch>/<version>" with the architecture the program was
// built for ("x86_64", "aarch64", …), the version percent-encoded where it
// holds control characters, '+' or non-ASCII bytes; InsecureUrl for an origin that is not https.
[[nodiscard]] std::expected<std::string, UpdateFailure> update_endpoint(std::string_view origin,
                                                                        std::string_view version);

// The platform keys a `platforms` document is searched by, most specific first.
[[nodiscard]] std::vector<std::string> platform_keys();

// A Content-Length value: visible ASCII, an optional leading '+', digits, no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

// One check: none when the endpoint has nothing newer than the running version.
[[nodiscard]] std::expected<std::optional<Release>, UpdateFailure> check_for_update(
    const UpdaterConfig& config);

// The download's throttle of progress reports: the first piece, then one whenever more than
// 99,999,999 ns have passed since the last report.
class ProgressThrottle {
 public:
  bool should_report(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;  // created new; the caller removes it on failure
  std::stop_token stop;               // the program is ending: the download is abandoned
  shell::Clock* clock = nullptr;      // for the progress throttle
  std::function<void(const DownloadProgress&)> on_progress;
};

// Streams the package to `destination` and flushes it to disk. Reports progress for the first
// piece, at most every 100 ms after, and once at the end with total = downloaded. An address
// that is not https is logged and used. Answers the bytes received.
[[nodiscard]] std::expected<std::uint64_t, UpdateFailure> download_release(
    const UpdaterConfig& config, const DownloadRequest& request);

}  // namespace diver::updates
