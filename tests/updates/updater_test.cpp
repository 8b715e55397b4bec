/*
 * Exercises the update check and the package download, from the reply on the wire to the failure
 * kind, progress events and file that the caller gets. The fixture's tests script a local HTTPS
 * server and point the updater's configuration at it, so TLS, timeouts and stalls are real. Where
 * time or the address matters more than the network, a fake transport set in the configuration
 * feeds the response reader directly: head first, then the data, ending early if the reader says
 * stop.
 */
#include "updates/updater.h"

#include <gtest/gtest.h>

#include <atomic>

#include "shell/clock.h"
#include "support/temp_dir.h"
#include "tls_server.h"
#include "updates/build_target.h"
#include "zuvevu/http.h"

namespace diver::updates {
namespace {

using updates_testing::Answer;
using updates_testing::json_answer;
using updates_testing::TlsServer;

// The check puts the architecture and the running version into its path. The server looks up exact
// paths, so a check that built another one would get 404 instead of the scripted answer.
const std::string kEndpointPath =
    "/api/desktop/update/linux/" + std::string(kBuildTarget.arch) + "/0.13.0";

// Each test gets a new fixture, and with it a new server, certificates and folder, so scripted
// answers and recorded requests do not carry over.
class UpdaterAgainstServer : public ::testing::Test {
 protected:
  UpdaterConfig config() const {
    UpdaterConfig config;
    config.portal_origin = server.origin();
    config.current_version = "0.13.0";
    // Makes the client accept the authority this server has just created; without it the TLS
    // handshake fails, as TheServerCertificateIsChecked shows.
    config.ca_file = server.ca_file().string();
    // Short, so that the stalled download in RefusedDownloads fails after about a second. Tests in
    // which another limit must act first set their own.
    config.stall_timeout = std::chrono::seconds(1);
    return config;
  }
  TlsServer server;
  testing::TempDir dir;
};

// A check has three outcomes: an error, a success holding a release, and a success holding nothing
// because no newer version is offered. Each case scripts one reply and names the outcome it must
// lead to.
TEST_F(UpdaterAgainstServer, CheckAnswersByStatusBodyAndVersion) {
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> version;  // a release of this version
    std::optional<FailureKind> failure;  // or this failure; neither: nothing newer
  };
  const std::string release =
      R"({"version":"0.14.0","notes":"Neu","url":"https://dl/a","signature":"cw=="})";
  // Versions are ordered as semantic versions: 0.13.0-rc.1 comes before 0.13.0, so it is no update
  // for someone already on 0.13.0. In 0.14.0-01 the numeric part 01 has a leading zero, which
  // makes the whole version invalid rather than old. A 500 is reported as having no valid document
  // although its body is well-formed JSON, while a 200 with broken JSON is an invalid document.
  const Case cases[] = {
      {"204", json_answer(204, ""), std::nullopt, std::nullopt},
      {"a release", json_answer(200, release), "0.14.0", std::nullopt},
      {"the platforms form", json_answer(200, R"({"version":"0.13.1","platforms":{"linux-x86_64":
                        {"url":"https://dl/l","signature":"cw=="}}})"),
       "0.13.1", std::nullopt},
      {"the same version",
       json_answer(200, R"({"version":"0.13.0","url":"https://dl/a","signature":"cw=="})"),
       std::nullopt, std::nullopt},
      {"an older version",
       json_answer(200, R"({"version":"0.12.5","url":"https://dl/a","signature":"cw=="})"),
       std::nullopt, std::nullopt},
      {"a pre-release of this version",
       json_answer(200, R"({"version":"0.13.0-rc.1","url":"https://dl/a","signature":"cw=="})"),
       std::nullopt, std::nullopt},
      {"500", json_answer(500, R"({"error":"down"})"), std::nullopt,
       FailureKind::NoValidReleaseDocument},
      {"bad JSON", json_answer(200, "{\"version\":"), std::nullopt,
       FailureKind::InvalidReleaseDocument},
      {"a pre-release number with a leading zero",
       json_answer(200, R"({"version":"0.14.0-01","url":"https://dl/a","signature":"cw=="})"),
       std::nullopt, FailureKind::InvalidVersion},
      {"no entry for this platform",
       json_answer(200, R"({"version":"0.14.0","platforms":{"windows-x86_64":
                        {"url":"https://dl/w","signature":"cw=="}}})"),
       std::nullopt, FailureKind::NoPlatformEntry},
  };
  for (const auto& c : cases) {
    // Replaces the previous case's answer, since all cases share one path.
    server.answer(kEndpointPath, c.answer);
    auto found = check_for_update(config());
    if (c.failure) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().kind, *c.failure) << c.name << ": " << found.error().text;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error().text;
    // The outer result is known to be a success here; this compares whether it holds a release.
    ASSERT_EQ(found->has_value(), c.version.has_value()) << c.name;
    if (c.version) {
      EXPECT_EQ((*found)->version, *c.version) << c.name;
    }
  }
  // The server keeps the requests of all cases in order, and the first one stands for the rest.
  const auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().method, "GET");
  EXPECT_EQ(seen.front().target, kEndpointPath);
  EXPECT_EQ(seen.front().header("Accept"), "application/json");
  EXPECT_TRUE(seen.front().header("User-Agent").value_or("").starts_with("diver-desktop-updater/"));
}

// The head is held back for 20 s against a limit of 300 ms, so only the timeout can end the check
// this soon. The server's destructor wakes the waiting connection, so the test does not sit out
// the 20 s.
TEST_F(UpdaterAgainstServer, ASlowAnswerEndsTheCheckAtItsTimeout) {
  Answer slow = json_answer(204, "");
  slow.head_delay = std::chrono::seconds(20);
  server.answer(kEndpointPath, slow);
  auto settings = config();
  settings.check_timeout = std::chrono::milliseconds(300);
  auto found = check_for_update(settings);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, FailureKind::Http);
  EXPECT_EQ(update_failure_text(found.error(), kCheckFailedText), kServerText);
}

// The scripted 204 would count as a success with nothing newer, so the failure here comes from the
// certificate and not from the answer.
TEST_F(UpdaterAgainstServer, TheServerCertificateIsChecked) {
  server.answer(kEndpointPath, json_answer(204, ""));
  auto settings = config();
  settings.ca_file.clear();  // the system's authorities do not know the test's
  auto found = check_for_update(settings);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, FailureKind::Http);
}

struct Recorded {
  std::vector<DownloadProgress> events;
};

// The callback keeps a reference to `recorded`, which therefore has to outlive the download. Tests
// may replace the callback, or set a clock or stop token, on the returned request.
DownloadRequest request_for(const std::string& url, const std::filesystem::path& file,
                            Recorded& recorded) {
  DownloadRequest request;
  request.url = url;
  request.destination = file;
  request.on_progress = [&recorded](const DownloadProgress& progress) {
    recorded.events.push_back(progress);
  };
  return request;
}

// The three pieces add up to 5000 + 7000 + 3000 = 15000 bytes. With a Content-Length the total is
// known from the first event; without one it stays empty until the end, when the final event gives
// the received size as the total.
TEST_F(UpdaterAgainstServer, DownloadsWithAndWithoutContentLength) {
  for (bool with_length : {true, false}) {
    Answer package;
    package.pieces = {std::string(5000, 'a'), std::string(7000, 'b'), std::string(3000, 'c')};
    package.content_length = with_length;
    package.piece_delay = std::chrono::milliseconds(20);
    server.answer("/package", package);
    const auto file = dir / (with_length ? "with" : "without");
    Recorded recorded;
    auto got =
        download_release(config(), request_for(server.origin() + "/package", file, recorded));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, 15000u);
    EXPECT_EQ(testing::read_file(file),
              std::string(5000, 'a') + std::string(7000, 'b') + std::string(3000, 'c'));
    // At least the first piece and the end are reported. How many events lie between depends on
    // timing, so the count is not fixed.
    ASSERT_GE(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events.back().downloaded, 15000u);
    EXPECT_EQ(recorded.events.back().total, 15000u);
    // Leaves out the last event, whose total is set in both variants.
    for (std::size_t i = 0; i + 1 < recorded.events.size(); ++i) {
      EXPECT_EQ(recorded.events[i].total,
                with_length ? std::optional<std::uint64_t>(15000) : std::nullopt);
      EXPECT_LE(recorded.events[i].downloaded, 15000u);
    }
  }
}

// The cap is 1000 bytes and the large body has 2000. With a Content-Length the excess shows in the
// head; without one it shows only as the bytes arrive, and both must end as the same failure. The
// stalled body sends 5 bytes, well under the cap, so it is the stall timeout that ends it, with a
// different kind. In every case the destination file exists afterwards, even for the 404.
TEST_F(UpdaterAgainstServer, RefusedDownloads) {
  Answer missing;
  missing.status = 404;
  Answer large;
  large.pieces = {std::string(2000, 'x')};
  Answer large_unannounced = large;
  large_unannounced.content_length = false;
  Answer stalled;
  stalled.pieces = {"first", "never"};
  stalled.content_length = false;
  stalled.stall_after_first_piece = true;
  server.answer("/missing", missing);
  server.answer("/large", large);
  server.answer("/large-unannounced", large_unannounced);
  server.answer("/stalled", stalled);

  struct Case {
    const char* name;
    std::string url;
    FailureKind kind;
    bool file_created;
  };
  const std::string origin = server.origin();
  const Case cases[] = {
      {"404", origin + "/missing", FailureKind::Network, true},
      {"an announced size above the cap", origin + "/large", FailureKind::Network, true},
      {"a body above the cap", origin + "/large-unannounced", FailureKind::Network, true},
      {"a stalled body", origin + "/stalled", FailureKind::Http, true},
  };
  auto settings = config();
  settings.max_download_bytes = 1000;
  int n = 0;
  for (const auto& c : cases) {
    // A separate name per case, so that the check for the file cannot be met by one an earlier
    // case left behind.
    const auto file = dir / ("refused-" + std::to_string(n++));
    Recorded recorded;
    auto got = download_release(settings, request_for(c.url, file, recorded));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << got.error().text;
    EXPECT_EQ(std::filesystem::exists(file), c.file_created) << c.name;
  }
}

// The error's own text carries the status, while the text for the user is the general server
// message. No progress is reported for a body that belongs to a failed status.
TEST_F(UpdaterAgainstServer, ANotFoundDownloadNamesItsStatus) {
  Answer missing;
  missing.status = 404;
  server.answer("/missing", missing);
  Recorded recorded;
  auto got =
      download_release(config(), request_for(server.origin() + "/missing", dir / "p", recorded));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Download request failed with status: 404");
  EXPECT_EQ(update_failure_text(got.error(), kInstallFailedText), kServerText);
  EXPECT_TRUE(recorded.events.empty());
}

// Pieces handed over one by one while a fake clock moves between them.
class PacedTransport final : public zuvevu::HttpTransport {
 public:
  struct Piece {
    std::chrono::milliseconds after_previous;
    std::string bytes;
  };
  // The clock is held by reference and must be the one given to the download request; otherwise
  // the pieces would appear to arrive at the same moment.
  PacedTransport(shell::FakeClock& clock, std::vector<Piece> pieces,
                 std::optional<std::string> length)
      : clock_(clock), pieces_(std::move(pieces)), length_(std::move(length)) {}

  // The clock moves before a piece is handed over, so the reader sees the piece's arrival time.
  // Without a length the header is left out altogether.
  std::expected<zuvevu::TransferEnd, std::string> perform(const zuvevu::HttpRequest&,
                                                          zuvevu::ResponseReader& reader) override {
    zuvevu::HttpHead head;
    head.status = 200;
    if (length_) head.headers.push_back({"Content-Length", *length_});
    if (reader.on_head(head) == zuvevu::ReadOn::Stop) return zuvevu::TransferEnd::Stopped;
    for (const auto& piece : pieces_) {
      clock_.advance(piece.after_previous);
      if (reader.on_data(piece.bytes) == zuvevu::ReadOn::Stop) return zuvevu::TransferEnd::Stopped;
    }
    return zuvevu::TransferEnd::Complete;
  }

 private:
  shell::FakeClock& clock_;
  std::vector<Piece> pieces_;
  std::optional<std::string> length_;
};

TEST(DownloadProgressEvents, FirstPieceThenEvery100MsThenTheEnd) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<PacedTransport::Piece> pieces;
    std::optional<std::string> length;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> events;
  };
  // Each event is the bytes so far and the total. In the first case the later pieces come at 30
  // and 60 ms, inside the 100 ms, so only the end reports 7. In the second they come at 60, 101
  // and 111 ms: 6 bytes go unreported, 7 are reported at 101 ms, and 8 appear only with the end.
  // The last two cases show that "+1024" is read as 1024 and "12a" as no length, and that the
  // closing event uses the received size whatever was announced.
  const Case cases[] = {
      {"three pieces within 100 ms",
       {{milliseconds(0), "aaaa"}, {milliseconds(30), "bb"}, {milliseconds(30), "c"}},
       "7",
       {{4, 7}, {7, 7}}},
      {"a piece after more than 100 ms",
       {{milliseconds(0), "aaaa"},
        {milliseconds(60), "bb"},
        {milliseconds(41), "c"},
        {milliseconds(10), "d"}},
       std::nullopt,
       {{4, std::nullopt}, {7, std::nullopt}, {8, 8}}},
      {"a length with a plus sign", {{milliseconds(0), "aaaa"}}, "+1024", {{4, 1024}, {4, 4}}},
      {"an unreadable length", {{milliseconds(0), "aaaa"}}, "12a", {{4, std::nullopt}, {4, 4}}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    shell::FakeClock clock;
    UpdaterConfig config;
    config.transport = std::make_shared<PacedTransport>(clock, c.pieces, c.length);
    Recorded recorded;
    auto request = request_for("https://dl.example/p", dir / "p", recorded);
    request.clock = &clock;
    auto got = download_release(config, request);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    for (const auto& event : recorded.events) seen.emplace_back(event.downloaded, event.total);
    EXPECT_EQ(seen, c.events) << c.name;
  }
}

// Answers every request with one small body and keeps the addresses asked for.
class RecordingTransport final : public zuvevu::HttpTransport {
 public:
  // The announced length matches the 7 bytes of "package", so the transfer is consistent and the
  // download can succeed.
  std::expected<zuvevu::TransferEnd, std::string> perform(const zuvevu::HttpRequest& request,
                                                          zuvevu::ResponseReader& reader) override {
    urls.push_back(request.url);
    zuvevu::HttpHead head;
    head.status = 200;
    head.headers.push_back({"Content-Length", "7"});
    if (reader.on_head(head) == zuvevu::ReadOn::Stop) return zuvevu::TransferEnd::Stopped;
    if (reader.on_data("package") == zuvevu::ReadOn::Stop) return zuvevu::TransferEnd::Stopped;
    return zuvevu::TransferEnd::Complete;
  }
  std::vector<std::string> urls;
};

TEST_F(UpdaterAgainstServer, AnAddressThatIsNotHttpsIsStillDownloaded) {
  // The package's signature protects it; the address only carries it.
  auto transport = std::make_shared<RecordingTransport>();
  auto settings = config();
  settings.transport = transport;
  Recorded recorded;
  const auto file = dir / "plain";
  auto got = download_release(settings, request_for("http://dl.example/package", file, recorded));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 7u);
  // Exactly one request, with the address passed on unchanged and not turned into https.
  EXPECT_EQ(transport->urls, std::vector<std::string>{"http://dl.example/package"});
  EXPECT_EQ(testing::read_file(file), "package");
}

TEST_F(UpdaterAgainstServer, AnAbandonedDownloadEnds) {
  Answer stalled;
  stalled.pieces = {"first", "never"};
  stalled.content_length = false;
  stalled.stall_after_first_piece = true;
  server.answer("/stalled", stalled);
  auto settings = config();
  // Far longer than the fixture's one second. Otherwise the stall could end the transfer first,
  // with the kind Http instead of Abandoned.
  settings.stall_timeout = std::chrono::seconds(120);
  std::stop_source program;
  Recorded recorded;
  auto request = request_for(server.origin() + "/stalled", dir / "p", recorded);
  request.stop = program.get_token();
  // The first piece's report is the sign that the transfer runs; the program's end comes after.
  request.on_progress = [&program](const DownloadProgress&) { program.request_stop(); };
  auto got = download_release(settings, request);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FailureKind::Abandoned);
}

}  // namespace
}  // namespace diver::updates
