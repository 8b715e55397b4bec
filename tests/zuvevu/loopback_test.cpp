/*
 * Runs the loopback callback server on its own thread and talks to it over real sockets, checking
 * what it answers and how its wait ends. RunningWait binds the listener, starts
 * run_loopback_server and hands back the LoopbackOutcome; raw_exchange sends a request to its port
 * and returns the raw answer, which is compared byte for byte with answer_of. The test and the
 * server thread share the cancel flag and, in one test, the clock. A misfit request must leave the
 * wait running, while a valid callback, an error with the right state, a cancel or the deadline
 * ends it.
 */
#include "zuvevu/loopback.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "raw_http.h"
#include "slow_peer.h"

namespace diver::zuvevu {
namespace {

using zuvevu_testing::get_request;
using zuvevu_testing::raw_exchange;
using zuvevu_testing::SlowPeer;
using Kind = LoopbackOutcome::Kind;

// Ends in 'A' so that a test can swap the last character for 'B' and get a wrong state of the same
// length. The characters need no percent-encoding in a query.
constexpr std::string_view kState = "s7ate-of-the-attempt_0123456789A";
constexpr std::string_view kCode = "code-0123456789ab";  // 17 characters

// Spells out the complete expected head, so a missing, added or reordered header fails the
// comparison. Statuses other than 200 and 404 get the reason of a 400.
std::string head_of(int status, std::size_t length) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
         "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: "
         "nosniff\r\nContent-Security-Policy: default-src 'none'; style-src "
         "'unsafe-inline'\r\nConnection: close\r\n\r\n";
}

// The Content-Length comes from the page itself, so it follows the page text.
std::string answer_of(int status, LoopbackPage page) {
  return head_of(status, loopback_page(page).size()) + std::string(loopback_page(page));
}

// A wait running on its own thread, as the sign-in runs it on the blocking pool.
class RunningWait {
 public:
  explicit RunningWait(
      std::chrono::steady_clock::duration wait = std::chrono::seconds(120),
      LoopbackClock now = [] { return std::chrono::steady_clock::now(); }) {
    // Bound on the calling thread, so the port is known when the constructor returns and a test
    // can connect at once.
    auto listener = bind_loopback_listener();
    EXPECT_TRUE(listener) << listener.error();
    port = listener->port();
    // The lambda is mutable because it moves the listener on into the server. It also captures
    // this to reach cancel, so the object has to stay where it is while the thread runs.
    outcome = std::async(std::launch::async, [this, l = std::move(*listener), wait, now]() mutable {
      return run_loopback_server(std::move(l), std::string(kState), wait, cancel, now);
    });
  }
  // Raises the flag first, since waiting for the thread without it could last until the deadline.
  // After result() the future is no longer valid and there is nothing to wait for.
  ~RunningWait() {
    cancel->store(true);
    if (outcome.valid()) outcome.wait();
  }
  // A zero timeout asks for the state without blocking. It needs a valid future, so call it before
  // result().
  bool still_waiting() {
    return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  }
  // Can be called once, because get() empties the future. If the 60 seconds pass, the expectation
  // fails and get() still blocks until the server returns.
  LoopbackOutcome result() {
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return outcome.get();
  }

  std::uint16_t port = 0;
  // Set by the test thread and read by the server thread, hence atomic.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::future<LoopbackOutcome> outcome;
};

TEST(LoopbackPages, AreTheThreeFixedGermanDocuments) {
  // Sizes are in bytes, so any edit that changes a page's length has to be repeated here.
  EXPECT_EQ(loopback_page(LoopbackPage::InvalidRequest).size(), 616u);
  EXPECT_EQ(loopback_page(LoopbackPage::Cancelled).size(), 582u);
  EXPECT_EQ(loopback_page(LoopbackPage::Done).size(), 582u);
  EXPECT_NE(loopback_page(LoopbackPage::Done).find("<h1>Anmeldung abgeschlossen</h1>"),
            std::string_view::npos);
  EXPECT_TRUE(
      loopback_page(LoopbackPage::Cancelled).starts_with("<!doctype html><html lang=\"de\">"));
}

TEST(LoopbackRules, CallbackValuesErrorsAndStatesAreCheckedStrictly) {
  // A value needs 16 to 512 characters: 15 and 513 fail, both bounds pass. The '!' case is 17
  // characters long, so it fails by its character and not by its length.
  EXPECT_FALSE(check_callback_value(std::string(15, 'a')));
  EXPECT_TRUE(check_callback_value(std::string(16, 'a')));
  EXPECT_TRUE(check_callback_value(std::string(512, '~')));
  EXPECT_FALSE(check_callback_value(std::string(513, 'a')));
  EXPECT_FALSE(check_callback_value("abcdefghijklmnop!"));
  EXPECT_EQ(check_callback_error("access_denied"), "access_denied");
  EXPECT_EQ(check_callback_error("user_cancelled"), "user_cancelled");
  // An error name that breaks the rules is replaced by access_denied instead of being passed on;
  // capitals with a hyphen, 41 characters and an empty text are all treated so.
  EXPECT_EQ(check_callback_error("Access-Denied"), "access_denied");
  EXPECT_EQ(check_callback_error(std::string(41, 'a')), "access_denied");
  EXPECT_EQ(check_callback_error(""), "access_denied");
  EXPECT_TRUE(same_state("abc", "abc"));
  EXPECT_FALSE(same_state("abc", "abd"));
  // The explicit length 4 keeps the trailing zero in the view. Equality therefore covers the
  // length and does not stop at a zero byte.
  EXPECT_FALSE(same_state("abc", std::string_view("abc\0", 4)));
  EXPECT_FALSE(same_state("", "a"));

  // The function sees just a sockaddr pointer, so the family has to be set for it to know which
  // layout lies behind.
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  for (auto [text, served] : {std::pair{"127.0.0.1", true},
                              {"127.0.0.2", true},
                              {"127.255.1.9", true},
                              {"10.0.0.1", false},
                              {"128.0.0.1", false}}) {
    ::inet_pton(AF_INET, text, &v4.sin_addr);
    EXPECT_EQ(is_loopback_peer(reinterpret_cast<sockaddr*>(&v4)), served) << text;
  }
  for (auto [text, served] :
       {std::pair{"::1", true}, {"::2", false}, {"::ffff:127.0.0.1", false}, {"fe80::1", false}}) {
    ::inet_pton(AF_INET6, text, &v6.sin6_addr);
    EXPECT_EQ(is_loopback_peer(reinterpret_cast<sockaddr*>(&v6)), served) << text;
  }
}

// One wait takes the whole table in turn, so a row also shows that the refusals before it did no
// harm.
TEST(LoopbackServer, RefusesEveryMisfitRequestAndGoesOnWaiting) {
  RunningWait wait;
  const std::uint16_t port = wait.port;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A complete, valid callback target. Rows that use it spoil one other thing, such as the method,
  // the Host header or the version, so the refusal has one cause.
  const std::string good = "/callback?code=" + std::string(kCode) + "&state=" + std::string(kState);
  const std::string bad = answer_of(400, LoopbackPage::InvalidRequest);
  struct Case {
    const char* what;
    std::string request;
    std::string answer;
  };
  // The wrong path gets status 404 but the same page as the 400 answers. The last two heads lack
  // the closing blank line, so there is no finished request to answer and the connection yields no
  // bytes.
  const Case cases[] = {
      {"POST", "POST " + good + " HTTP/1.1\r\n" + host + "\r\n", bad},
      {"favicon", get_request(port, "/favicon.ico"), answer_of(404, LoopbackPage::InvalidRequest)},
      {"localhost",
       "GET " + good + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n", bad},
      {"no host", "GET " + good + " HTTP/1.1\r\nAccept: */*\r\n\r\n", bad},
      {"two hosts",
       "GET " + good + " HTTP/1.1\r\n" + host + "HOST: 127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n",
       bad},
      {"HTTP/2", "GET " + good + " HTTP/2\r\n" + host + "\r\n", bad},
      {"fourth part", "GET " + good + " HTTP/1.1 x\r\n" + host + "\r\n", bad},
      {"bad UTF-8", "GET " + good + "&x=\xC3\x28 HTTP/1.1\r\n" + host + "\r\n", bad},
      {"state one character off",
       get_request(port, "/callback?code=" + std::string(kCode) +
                             "&state=" + std::string(kState.substr(0, kState.size() - 1)) + "B"),
       bad},
      {"state one character longer", get_request(port, good + "x"), bad},
      {"no state", get_request(port, "/callback?code=" + std::string(kCode)), bad},
      {"short code",
       get_request(port,
                   "/callback?code=" + std::string(15, 'c') + "&state=" + std::string(kState)),
       bad},
      {"long code",
       get_request(port,
                   "/callback?code=" + std::string(513, 'c') + "&state=" + std::string(kState)),
       bad},
      {"no code", get_request(port, "/callback?state=" + std::string(kState)), bad},
      {"oversize head", "GET " + good + " HTTP/1.1\r\n" + host + "X: " + std::string(9000, 'x'),
       ""},
      {"head never ends", "GET " + good + " HTTP/1.1\r\n" + host, ""},
  };
  for (const auto& c : cases) {
    auto answer = raw_exchange(port, c.request);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(*answer, c.answer) << c.what;
    // Checked after every row, because an outcome produced by a bad request would end the sign-in
    // early.
    EXPECT_TRUE(wait.still_waiting()) << c.what;
  }
  // A peer anywhere in 127.0.0.0/8 is served; a form-encoded code and a later repeat are read as
  // the first one means.
  auto done = raw_exchange(port,
                           get_request(port, "/callback?code=code%2D0123456789ab&state=" +
                                                 std::string(kState) + "&code=other-code-0123456"),
                           "127.0.0.2");
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, answer_of(200, LoopbackPage::Done));
  // "%2D" decodes to a hyphen, so the 19 characters sent become the 17 of kCode, and the second
  // code parameter is ignored.
  EXPECT_EQ(wait.result(), (LoopbackOutcome{Kind::Code, std::string(kCode)}));
  // The listener is closed once the wait is over.
  EXPECT_FALSE(raw_exchange(port, get_request(port, good)));
}

// The error wins even though a valid code is sent along. The browser sees the Cancelled page with
// status 200, but the outcome is Denied; Kind::Cancelled belongs to the cancel flag.
TEST(LoopbackServer, AnErrorWithTheRightStateEndsTheWaitAsDenied) {
  for (auto [given, carried] :
       {std::pair{"access_denied", "access_denied"}, {"Access-Denied", "access_denied"}}) {
    RunningWait wait;
    auto answer =
        raw_exchange(wait.port, get_request(wait.port, "/callback?error=" + std::string(given) +
                                                           "&code=" + std::string(kCode) +
                                                           "&state=" + std::string(kState)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, answer_of(200, LoopbackPage::Cancelled));
    EXPECT_EQ(wait.result(), (LoopbackOutcome{Kind::Denied, carried}));
  }
}

TEST(LoopbackServer, AHeadInSmallPiecesIsAssembled) {
  RunningWait wait;
  const std::string request = get_request(
      wait.port, "/callback?code=" + std::string(kCode) + "&state=" + std::string(kState));
  // Sent byte by byte from a socket of our own.
  auto answer = std::async(std::launch::async, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wait.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    for (char c : request) {
      // One byte per call, though TCP may join several before the server reads them. MSG_NOSIGNAL
      // makes a send to a closed connection return an error instead of raising SIGPIPE, which
      // would end the test process.
      EXPECT_EQ(::send(fd, &c, 1, MSG_NOSIGNAL), 1);
    }
    std::string text;
    char buffer[1024];
    // Reads until the server closes the connection, when recv returns 0. An error returns -1 and
    // ends the loop too.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
  });
  EXPECT_EQ(answer.get(), answer_of(200, LoopbackPage::Done));
  EXPECT_EQ(wait.result().kind, Kind::Code);
}

TEST(LoopbackServer, EndsOnCancelAndOnItsDeadline) {
  {
    RunningWait wait;
    // No peer ever connects here, so the server has to notice the flag while it is idle.
    wait.cancel->store(true);
    EXPECT_EQ(wait.result().kind, Kind::Cancelled);
  }
  // The deadline is read on the clock given, so no test waits the real time.
  auto start = std::chrono::steady_clock::now();
  // Shared ownership keeps the counter alive for the copies of the clock held by the server, and
  // atomic lets the test move it while the server thread reads.
  auto elapsed = std::make_shared<std::atomic<long>>(0);
  RunningWait wait(std::chrono::seconds(300),
                   [start, elapsed] { return start + std::chrono::seconds(elapsed->load()); });
  // An answer shows the wait runs, so its deadline is taken before the clock moves.
  auto first = raw_exchange(wait.port, get_request(wait.port, "/favicon.ico"));
  EXPECT_TRUE(first && first->starts_with("HTTP/1.1 404 Not Found\r\n"));
  // One second short of the 300 the wait was given: requests are still answered and the wait goes
  // on.
  elapsed->store(299);
  auto answer = raw_exchange(wait.port, get_request(wait.port, "/favicon.ico"));
  EXPECT_TRUE(answer && answer->starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(wait.still_waiting());
  // Exactly 300 seconds already counts as timed out. No request follows, so the server must look
  // at the clock by itself.
  elapsed->store(300);
  EXPECT_EQ(wait.result().kind, Kind::TimedOut);
}

TEST(LoopbackServer, ASlowPeerNeitherKeepsTheCallbackOutNorHoldsItsConnection) {
  const std::string good = "/callback?code=" + std::string(kCode) + "&state=" + std::string(kState);
  {
    // Two peers connected first and trickling: the browser's callback is still answered.
    RunningWait wait;
    SlowPeer first(wait.port, zuvevu_testing::endless_head());
    SlowPeer second(wait.port, zuvevu_testing::endless_head());
    // Makes sure both slow connections stand before the callback is sent; otherwise the test could
    // pass without any competition.
    ASSERT_TRUE(first.connected() && second.connected());
    auto done = raw_exchange(wait.port, get_request(wait.port, good));
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, answer_of(200, LoopbackPage::Done));
    EXPECT_EQ(wait.result(), (LoopbackOutcome{Kind::Code, std::string(kCode)}));
  }
  // A head that keeps trickling in runs out of time long before it could reach the size limit;
  // its connection is closed without an answer and the wait goes on.
  RunningWait wait;
  SlowPeer peer(wait.port, zuvevu_testing::endless_head());
  ASSERT_TRUE(peer.wait_closed(std::chrono::seconds(120)));
  EXPECT_EQ(peer.received(), "");
  EXPECT_LT(peer.sent(), 8'192u);
  EXPECT_TRUE(wait.still_waiting());
  // The same wait must still take a good callback after it has dropped the slow peer.
  auto done = raw_exchange(wait.port, get_request(wait.port, good));
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, answer_of(200, LoopbackPage::Done));
  EXPECT_EQ(wait.result().kind, Kind::Code);
}

}  // namespace
}  // namespace diver::zuvevu
