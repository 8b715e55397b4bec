/*
 * Drives the HTTP transport from both sides. A transport from make_curl_transport talks to
 * FakePortal servers on loopback, which script the replies and record what was sent, so
 * cancelling, streaming and proxy handling are checked on real connections. A scripted transport,
 * put into PortalFixture through setup.make_transport, then feeds send_portal_request chosen
 * pieces, so the body limit can be checked to the piece. In both cases the transport pushes the
 * head first and the pieces after it into a ResponseReader, whose answers decide whether it goes
 * on.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "fake_portal.h"
#include "portal_fixture.h"
#include "printers.h"
#include "support/scoped_env.h"
#include "zuvevu/http.h"

namespace diver::zuvevu {
namespace {

using zuvevu_testing::FakePortal;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::ScriptedReply;

// Takes everything and never answers Stop, so a transfer that reads into it ends for some other
// reason. The pieces are appended and nothing is cleared, so each request needs a fresh reader.
class Collect final : public ResponseReader {
 public:
  ReadOn on_head(const HttpHead& head) override {
    status = head.status;
    return ReadOn::Continue;
  }
  ReadOn on_data(std::string_view piece) override {
    body.append(piece);
    return ReadOn::Continue;
  }
  // Stays 0 until a head arrives, so 0 after a transfer means that none was handed over.
  int status = 0;
  std::string body;
};

TEST(CurlTransport, ACancelEndsAWaitingTransfer) {
  FakePortal portal;
  ScriptedReply silent;
  silent.body = "late";
  silent.head_delay = std::chrono::seconds(60);
  portal.script("/slow", silent);
  auto transport = make_curl_transport({});
  ASSERT_TRUE(transport) << transport.error();

  std::atomic<bool> cancel = false;
  HttpRequest request;
  request.url = portal.origin() + "/slow";
  // The request holds the flag's address, so the flag has to outlive perform().
  request.cancel = &cancel;
  // perform() blocks this thread, so the cancel has to come from another one. It waits until the
  // portal has seen the request; a flag set earlier would only show that a transfer cancelled in
  // advance does not start.
  std::thread canceller([&] {
    ASSERT_TRUE(portal.wait_for_requests(1));
    cancel = true;
  });
  Collect reader;
  auto ended = (*transport)->perform(request, reader);
  // The thread uses locals by reference and must be joined before they go; destroying a joinable
  // std::thread would also end the program.
  canceller.join();
  EXPECT_EQ(ended, (std::expected<TransferEnd, std::string>(TransferEnd::Cancelled)));
  EXPECT_EQ(reader.status, 0);
}

TEST(CurlTransport, SendsTheBodyAndHandsOverEveryPieceAndTheHead) {
  FakePortal portal;
  ScriptedReply chunked;
  chunked.status = 201;
  chunked.headers = {{"X-Seen", "yes"}};
  chunked.body = std::string(100'000, 'c');
  chunked.framing = ScriptedReply::Framing::Chunked;
  // 100,000 bytes in chunks of 7 make 14,285 full chunks and a last one of 5 bytes, so the body
  // has to be put together across many chunk borders.
  chunked.chunk_bytes = 7;
  portal.script("/upload", chunked);
  auto transport = make_curl_transport({.user_agent = "agent/1"});
  ASSERT_TRUE(transport);
  HttpRequest request;
  request.method = "PUT";
  request.url = portal.origin() + "/upload";
  request.body = std::string(50'000, 'u');
  request.bearer = "tok";
  Collect reader;
  EXPECT_EQ((*transport)->perform(request, reader),
            (std::expected<TransferEnd, std::string>(TransferEnd::Complete)));
  EXPECT_EQ(reader.status, 201);
  EXPECT_EQ(reader.body, chunked.body);
  const auto seen = portal.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].body, request.body);
  // libcurl can add "Expect: 100-continue" to an upload by itself and then hold the body back
  // until the server agrees. The transport has to keep that header out.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].header("User-Agent"), "agent/1");
}

TEST(CurlTransport, LoopbackNeverGoesThroughAProxy) {
  FakePortal portal;
  FakePortal proxy;  // answers 404 to everything
  portal.script("/here", {.status = 200, .body = "direct"});
  testing::ScopedEnv http_proxy("http_proxy", proxy.origin().c_str());
  testing::ScopedEnv all_proxy("ALL_PROXY", proxy.origin().c_str());
  // Names an unrelated host, so that a no_proxy value from the surrounding environment cannot be
  // what exempts loopback here.
  testing::ScopedEnv no_proxy("no_proxy", "example.test");
  auto transport = make_curl_transport({});
  ASSERT_TRUE(transport);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    portal.script("/here", {.status = 200, .body = "direct"});
    HttpRequest request;
    request.url = fmt::format("http://{}:{}/here", host, portal.port());
    Collect reader;
    ASSERT_TRUE((*transport)->perform(request, reader)) << host;
    EXPECT_EQ(reader.body, "direct") << host;
  }
  EXPECT_TRUE(proxy.requests().empty());
}

// A transport that hands over what a test scripts: pieces after the head, then an end.
class ScriptedTransport final : public HttpTransport {
 public:
  HttpHead head;
  std::vector<std::string> pieces;
  std::expected<TransferEnd, std::string> end = TransferEnd::Complete;
  // Counted before the reader is asked, so the piece at which it stops is included. perform() does
  // not reset it; a test that reuses the transport does so itself.
  std::size_t pieces_taken = 0;

  std::expected<TransferEnd, std::string> perform(const HttpRequest&,
                                                  ResponseReader& reader) override {
    if (reader.on_head(head) == ReadOn::Stop) return TransferEnd::Stopped;
    for (const auto& piece : pieces) {
      ++pieces_taken;
      if (reader.on_data(piece) == ReadOn::Stop) return TransferEnd::Stopped;
    }
    return end;
  }
};

TEST(PortalBodies, StopReadingAtThePieceThatWouldPassTheLimit) {
  auto transport = std::make_shared<ScriptedTransport>();
  PortalFixture fixture([&](PortalSetup& setup) {
    // The factory hands out the transport the test holds, so changes to its head, pieces and end
    // apply to the client's next request.
    setup.make_transport = [transport](const TransportSettings&)
        -> std::expected<std::shared_ptr<HttpTransport>, std::string> { return transport; };
  });
  auto client = fixture.client();
  PortalRequest request;
  request.path = "/x";
  request.body_limit = 10;

  transport->head.status = 200;
  // With a limit of 10 the count goes 4, 10, 10, 11. Reaching the limit is allowed and an empty
  // piece changes nothing, so the fourth piece is the one that stops the reading and the fifth is
  // never offered.
  transport->pieces = {"1234", "567890", "", "1", "never read"};
  auto over = send_portal_request(*client, request);
  EXPECT_EQ(over.error(), protocol_error("Die Antwort des Portals ist zu gross."));
  EXPECT_EQ(transport->pieces_taken, 4u);

  transport->pieces = {"1234", "567890"};
  transport->pieces_taken = 0;
  auto exact = send_portal_request(*client, request);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body, "1234567890");

  // A declared length over the limit is refused before any piece is read.
  transport->head.headers = {{"content-length", "11"}};
  transport->pieces_taken = 0;
  EXPECT_EQ(send_portal_request(*client, request).error(),
            protocol_error("Die Antwort des Portals ist zu gross."));
  EXPECT_EQ(transport->pieces_taken, 0u);
  // The declared length of 11 and both pieces are still set, yet an error status comes back as an
  // answer with an empty body and not as the size error.
  transport->head.status = 404;
  auto error_answer = send_portal_request(*client, request);
  ASSERT_TRUE(error_answer);
  EXPECT_EQ(error_answer->body, "");

  // A stream that breaks after the head.
  transport->head = HttpHead{.status = 200, .headers = {}};
  // The two bytes already read are dropped: a broken stream gives an Offline error, not a short
  // body.
  transport->pieces = {"12"};
  transport->end = std::unexpected(std::string("connection reset"));
  EXPECT_EQ(send_portal_request(*client, request).error(),
            PortalError{.kind = PortalErrorKind::Offline});
}

// Header names match in any case, and 0 is a length, distinct from none. A Transfer-Encoding voids
// the declared length, and text that is not purely digits or exceeds 64 bits (the largest value is
// 18446744073709551615) counts as none.
TEST(HttpHeadLength, IsTheDeclaredExactLengthOnly) {
  struct Case {
    std::vector<HttpHeader> headers;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {{{"Content-Length", "42"}}, 42},
      {{{"CONTENT-LENGTH", "0"}}, 0},
      {{{"Content-Length", "42"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
      {{{"Content-Length", "4 2"}}, std::nullopt},
      {{{"Content-Length", "-1"}}, std::nullopt},
      {{{"Content-Length", "99999999999999999999"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ((HttpHead{200, c.headers}.content_length()), c.length);
}

}  // namespace
}  // namespace diver::zuvevu
