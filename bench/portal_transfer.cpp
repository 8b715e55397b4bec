// Portal transfers against the fake portal on loopback, beside curl's command line for the same
// transfer against the same server in the same run: a download of a generated body into the
// Downloads folder, and an upload of a file of that size streamed as the raw request body (the
// upload's own streaming; the command itself refuses files over 50 MiB). Printed are MiB/s of
// both, the ratio of our time to curl's (under 1 is faster), and the peak memory before and
// after (it stays flat: bodies move in pieces, never whole).
//
//   bench_portal_transfer [MiB = 1024]
//   DIVER_BENCH_DIR  where the home folder of the run lies (default: the temporary folder)
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>  // the portal fixture checks event targets
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_portal.h"
#include "portal_fixture.h"
#include "support/scoped_env.h"
#include "timing.h"
#include "zuvevu/download.h"
#include "zuvevu/session.h"
#include "zuvevu/transfer.h"
#include "zuvevu/upload.h"

namespace {

namespace fs = std::filesystem;
using diver::bench::Clock;
using diver::bench::ms_since;
namespace zuvevu = diver::zuvevu;
namespace zt = diver::zuvevu_testing;

// The handler in main reads neither id from a request. They fill curl's URLs and the calls to our
// side, and kFileId comes back in the upload's reply.
constexpr const char* kOrganization = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kFileId = "0b0e9c7a-2f4d-4c55-9d43-3b1e8a4c6f21";

// On Linux ru_maxrss is the process's high-water mark in KiB, so a later reading can't be lower
// than an earlier one. RUSAGE_SELF leaves out the curl child processes.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Counts the blocks open to unprivileged users. A failed statvfs gives 0, which main's sizing loop
// takes for a full disk: it then halves the size until it is 16 MiB or less. The default 1024 MiB
// asks for 3 * 1024 + 1024 = 4096 MiB free.
std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void make_file(const fs::path& path, std::uint64_t mib) {
  std::vector<char> block(1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t i = 0; i < mib; ++i) {
    // Each byte depends on its offset in the whole file, so the pattern runs on across blocks:
    // block 2, j = 5 is byte 2 * 1048576 + 5 = 2097157.
    for (std::size_t j = 0; j < block.size(); ++j)
      block[j] = zt::generated_byte(i * block.size() + j);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The time includes starting the shell and curl, which weighs more the smaller the transfer is. A
// non-zero exit ends the whole run, so a failed transfer never yields a figure.
double curl_ms(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed: %s\n", command.c_str());
    std::exit(1);
  }
  return ms_since(start);
}

// Times come in ms and are divided by 1000 for the rate: 1024 MiB in 500 ms is 2048 MiB/s, and
// against 1000 ms for curl the ratio is 0.50.
void print(const char* label, double mib, double ours, double theirs) {
  std::printf("%-28s ours %9.1f ms %8.1f MiB/s | curl %9.1f ms %8.1f MiB/s | ratio %.2f\n", label,
              ours, mib / (ours / 1000), theirs, mib / (theirs / 1000), ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  // strtoull gives 0 for text that is no number; at least 1 MiB keeps the bodies from being empty.
  if (mib == 0) mib = 1;
  const char* base_env = std::getenv("DIVER_BENCH_DIR");
  const fs::path base = base_env != nullptr ? fs::path(base_env) : fs::temp_directory_path();
  const fs::path home = base / fmt::format("diver-bench-portal-{}", ::getpid());
  // The source, our download and curl's at a time, with room to spare.
  while (mib > 16 && free_bytes(base) < (3 * mib + 1024) << 20) mib /= 2;
  fs::create_directories(home / "Downloads");
  fs::create_directories(home / "Documents");
  fs::create_directories(home / ".config");
  // Set before the fixture is built and, being declared outside its block, still in force when it
  // is destroyed.
  diver::testing::ScopedEnv home_env("HOME", home.c_str());
  diver::testing::ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").c_str());
  const std::uint64_t bytes = mib << 20;
  const int rounds = 2;
  {
    zt::PortalFixture fixture;
    fixture.store_account("r1");
    fixture.portal.script(std::string(zuvevu::kTokenPath),
                          zt::token_reply("a1", "r2", std::string(zt::kUser), 86'400));
    // The handler needs just the length of an upload. A body kept whole in this process would show
    // up in the peak memory printed at the end.
    fixture.portal.count_bodies_only("/api/files");
    // One path serves both directions: a POST is an upload and must carry exactly `bytes`,
    // anything else gets a generated body of that length. The 400 makes curl's --fail exit with an
    // error instead of timing a short upload.
    fixture.portal.handle("/api/files", [bytes](const zt::RecordedRequest& request) {
      if (request.method == "POST") {
        if (request.body_bytes != bytes) return zt::json_reply(400, {{"error", "short body"}});
        return zt::json_reply(200,
                              {{"file", {{"id", kFileId}, {"name", "big.bin"}, {"kind", "file"}}}});
      }
      zt::ScriptedReply reply;
      reply.generated_length = bytes;
      return reply;
    });
    auto client = fixture.client();
    // Fetched once, outside the timed parts; both curl commands and send_upload use this token.
    auto token = zuvevu::get_access_token(*client, std::nullopt);
    if (!token) {
      std::fprintf(stderr, "no token: %s\n", token.error().message.c_str());
      return 1;
    }
    const std::string download_url = fmt::format("{}/api/files?organizationId={}&fileId={}",
                                                 fixture.portal.origin(), kOrganization, kFileId);
    const std::string upload_url = fmt::format("{}/api/files?organizationId={}&name=big.bin",
                                               fixture.portal.origin(), kOrganization);
    std::printf("%llu MiB over loopback, home %s, best of %d\n",
                static_cast<unsigned long long>(mib), home.c_str(), rounds);

    const long rss_before = peak_rss_kib();
    // Larger than any real time, so the first round always replaces it.
    double ours_down = 1e300;
    double curl_down = 1e300;
    for (int round = 0; round < rounds; ++round) {
      const fs::path by_curl = home / "Downloads/curl.bin";
      // --noproxy keeps a proxy set in the environment out of the loopback path.
      curl_down =
          std::min(curl_down, curl_ms(fmt::format("curl -sS --fail --noproxy '*' -o '{}' -H "
                                                  "'Authorization: Bearer {}' '{}'",
                                                  by_curl.string(), *token, download_url)));
      fs::remove(by_curl);
      const auto start = Clock::now();
      auto saved =
          zuvevu::download_portal_file(fixture.state, fixture.app.app(), "bench", kOrganization,
                                       kFileId, "big.bin", (home / "Downloads").string());
      ours_down = std::min(ours_down, ms_since(start));
      // The order matters: file_size throws when the file is missing, so it is asked only after a
      // successful download.
      if (!saved || fs::file_size(home / "Downloads/big.bin") != bytes) {
        std::fprintf(stderr, "download failed: %s\n",
                     saved ? "wrong size" : saved.error().message.c_str());
        return 1;
      }
      // Otherwise the next round's size check could pass on this round's file.
      fs::remove(home / "Downloads/big.bin");
    }
    print("download", static_cast<double>(mib), ours_down, curl_down);
    const long rss_download = peak_rss_kib();

    const fs::path source = home / "Documents/big.bin";
    make_file(source, mib);
    double ours_up = 1e300;
    double curl_up = 1e300;
    std::atomic<bool> cancel{false};
    for (int round = 0; round < rounds; ++round) {
      // -T streams the file but would send a PUT, so -X POST is needed to reach the handler's
      // upload branch. The empty Expect header stops curl from waiting for a 100 Continue before
      // the body.
      curl_up = std::min(
          curl_up, curl_ms(fmt::format(
                       "curl -sS --fail --noproxy '*' -o /dev/null -X POST -T '{}' -H 'Expect:' "
                       "-H 'Content-Type: application/octet-stream' -H "
                       "'Authorization: Bearer {}' '{}'",
                       source.string(), *token, upload_url)));
      zuvevu::ProgressReporter reporter("bench", "upload", "big.bin", bytes,
                                        zuvevu::make_transfer_emitter(fixture.app.app()), {});
      // A new descriptor each round starts reading at offset 0, and O_CLOEXEC keeps it out of the
      // curl processes. It is opened before the clock starts.
      zuvevu::UploadJob job{
          source, "big.bin", "application/octet-stream", bytes,
          std::make_shared<const zuvevu::UploadFile>(::open(source.c_str(), O_RDONLY | O_CLOEXEC))};
      const auto start = Clock::now();
      auto stored = zuvevu::send_upload(*client, *token, kOrganization, job, reporter, cancel);
      ours_up = std::min(ours_up, ms_since(start));
      if (!stored) {
        std::fprintf(stderr, "upload failed: %s\n",
                     zuvevu::to_zuvevu_error(stored.error()).message.c_str());
        return 1;
      }
    }
    print("upload", static_cast<double>(mib), ours_up, curl_up);
    std::printf(
        "peak memory: %ld KiB before the transfers, %ld KiB after the downloads, %ld KiB "
        "after the uploads\n",
        rss_before, rss_download, peak_rss_kib());
  }
  fs::remove_all(home);
  return 0;
}
