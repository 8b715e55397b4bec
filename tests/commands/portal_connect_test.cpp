/*
 * Follows a requested path on its way to the portal: it is encoded into an entry URL, the portal
 * host is probed over TCP, and a successful probe sends `main` to that URL. The fixture supplies a
 * probe whose resolver maps "portal.test" to loopback ports, so neither name lookup nor an outside
 * network is involved. A failed probe is a normal reply with "ok":false, whereas a wrong window, a
 * bad path or a failed navigation is an error of the command. The URL builder, the form encoder
 * and the probe's choice of port are also tested without the fixture.
 */
#include "commands/portal_connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "commands/portal_probe.h"
#include "context/app_config.h"
#include "desk.h"
#include "logging/log.h"
#include "loopback.h"
#include "navigation/portal.h"
#include "navigation/url.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::commands {
namespace {

using commands_testing::Desk;
using commands_testing::LoopbackEndpoints;
using nlohmann::json;

const std::string kPortal(context::portal_origin_text());

// A plain string would make a successful Reply, so an error text has to be wrapped in
// std::unexpected.
shell::Reply error(const std::string& text) { return shell::Reply(std::unexpected(text)); }

// Reverses the form encoding, to show what the portal will read.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2Fa+b" decodes to "/a b". A percent sign without two characters after it is copied as it
    // stands.
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      // Works byte by byte: "%C3%A4" yields the bytes C3 and A4, which together are one UTF-8
      // letter. The index then moves on by two, and the loop adds the third step.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(PortalEntryUrl, CarriesNextAsOneEncodedQueryPair) {
  EXPECT_EQ(portal_entry_url(std::nullopt), shell::Reply(kPortal + "/desktop"));
  EXPECT_EQ(portal_entry_url("/chat?x=1"), shell::Reply(kPortal + "/desktop?next=%2Fchat%3Fx%3D1"));
  EXPECT_EQ(portal_entry_url("/a b"), shell::Reply(kPortal + "/desktop?next=%2Fa+b"));

  // Texts that would change the address if they were pasted into it.
  const std::string hostile[] = {
      "/x#frag",
      "/x?next=/evil&y=1",
      "/@evil.example",
      "/%2F%2Fevil.example/x",
      "/../../other",
      "/ä ö-._*~!$'()",
      "/x\xc3\xa4:443@evil.example:80/",
  };
  for (const auto& next : hostile) {
    auto entry = portal_entry_url(next);
    ASSERT_TRUE(entry) << next;
    // The result is parsed again and its parts are compared, since a damaged host or path could be
    // overlooked in a comparison of text.
    auto parsed = navigation::parse_url(*entry);
    ASSERT_TRUE(parsed) << *entry;
    EXPECT_TRUE(navigation::is_portal_url(*parsed)) << *entry;
    EXPECT_EQ(parsed->host, navigation::portal_origin_url().host) << *entry;
    EXPECT_EQ(parsed->path, "/desktop") << *entry;
    EXPECT_EQ(parsed->fragment, std::nullopt) << *entry;
    ASSERT_TRUE(parsed->query) << *entry;
    // A raw ampersand would start a second pair and a raw hash would end the query, so neither may
    // be left after encoding.
    EXPECT_EQ(parsed->query->find_first_of("&#/?"), std::string::npos) << *entry;
    ASSERT_TRUE(parsed->query->starts_with("next=")) << *entry;
    // Skips the five characters of "next=". Decoding must give back the original bytes, so nothing
    // was dropped or altered to make the text fit.
    EXPECT_EQ(form_decode(parsed->query->substr(5)), next) << *entry;
  }
}

TEST(PortalEntryUrl, RefusesWhatIsNoPortalPagePath) {
  // Covers an empty text, a missing leading slash, a double slash that would read as a host, a
  // backslash, control characters and excess length. The string with \x01 is joined from two parts
  // because a hex escape would take the following b as a further digit.
  const std::string refused[] = {
      "",
      "chat",
      "//evil.example/x",
      "/a\\b",
      std::string("/a\x01") + "b",
      "/a\x7f",
      "/a\xc2\x85",  // U+0085
      "/" + std::string(2048, 'a'),
  };
  for (const auto& next : refused)
    EXPECT_EQ(portal_entry_url(next), error("invalid path")) << json(next).dump();
  // The limit is 2048 bytes with the slash included: 1 + 2047 passes here, while 1 + 2048 is
  // refused above.
  EXPECT_TRUE(portal_entry_url("/" + std::string(2047, 'a')));
}

TEST(FormUrlencode, KeepsOnlyTheUnreservedFormCharacters) {
  // A blank turns into a plus and the two bytes of the last letter are escaped one by one. The
  // tilde is escaped too, unlike in ordinary percent-encoding of URLs, while the asterisk stays.
  EXPECT_EQ(navigation::form_urlencode("aZ09-._* ~/?&=+%\xc3\xa4"),
            "aZ09-._*+%7E%2F%3F%26%3D%2B%25%C3%A4");
}

// The start page in `main`, and a probe of a stand-in portal host on loopback.
class PortalConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so a machine without a working loopback reports
    // skipped tests and not failed ones.
    if (auto why = LoopbackEndpoints::unavailable()) GTEST_SKIP() << *why;
    desk.fake.open("main", "app://localhost/index.html");
    desk.fake.fake().pump();
    // Opening the start page must not show up among the navigations that the tests compare.
    desk.fake.fake().clear_records();
  }

  // Probes "portal.test" on the given loopback ports, in order.
  PortalProbe probe_of(std::vector<std::uint16_t> ports) {
    // The ports are copied into the probe, but the fixture is held by pointer for the counter, so
    // the probe must not outlive the test.
    return [this, ports] {
      ProbeSettings settings;
      // Bounds the wait on a stalled port, which would otherwise hold up the cases that use one.
      settings.connect_limit = std::chrono::milliseconds(150);
      // Ignores the host and port it is asked for, so a probe of an https origin ends up at the
      // test's own port and not at 443.
      settings.resolve = [ports](const std::string&, std::uint16_t) {
        std::vector<ProbeAddress> addresses;
        for (auto port : ports) addresses.push_back({"127.0.0.1", port});
        return std::expected<std::vector<ProbeAddress>, std::string>(addresses);
      };
      // Counted before the probe runs, so a count of zero proves that a refusal came first.
      ++probes;
      return probe_portal(*navigation::parse_url("https://portal.test"), settings);
    };
  }

  shell::Reply connect(const std::string& label, const std::optional<std::string>& next,
                       const PortalProbe& probe) {
    return portal_connect(shell::Webview(desk.fake.app().core(), label), next, probe);
  }

  // Joins label and URL, so one comparison covers both which window moved and where it went.
  std::vector<std::string> navigations() {
    std::vector<std::string> urls;
    for (const auto& navigation : desk.fake.fake().navigations())
      urls.push_back(navigation.label + " " + navigation.url);
    return urls;
  }

  Desk desk;
  LoopbackEndpoints endpoints;
  std::atomic<int> probes = 0;
};

std::string failed(const std::string& error) {
  // dump() adds the quotes and escapes the text, while letters outside ASCII stay as UTF-8.
  return R"({"ok":false,"portal":")" + kPortal + R"(","error":)" + json(error).dump() + "}";
}

TEST_F(PortalConnect, AnswersEachProbeOutcomeAndNavigatesOnlyOnSuccess) {
  const std::string ok = R"({"ok":true,"portal":")" + kPortal + R"(","error":null})";
  const std::string refused = "portal.test ist nicht erreichbar (Connection refused)";
  const std::string timed_out = "portal.test ist nicht erreichbar (connection timed out)";
  struct Case {
    const char* what;
    std::vector<std::uint16_t> ports;
    std::string reply;
  };
  // The last two rows fix how several addresses combine: a later success makes up for an earlier
  // refusal, and if none connects the error of the last one is reported, here the refusal and not
  // the timeout.
  const Case cases[] = {
      {"accepting", {endpoints.accepting()}, ok},
      {"refusing", {endpoints.refusing()}, failed(refused)},
      {"never answering", {endpoints.stalled()}, failed(timed_out)},
      {"no address", {}, failed("portal.test hat keine Adresse")},
      {"the second accepts", {endpoints.refusing(), endpoints.accepting()}, ok},
      {"the last failure counts", {endpoints.stalled(), endpoints.refusing()}, failed(refused)},
  };
  for (const auto& c : cases) {
    desk.fake.fake().clear_records();
    EXPECT_EQ(connect("main", "/chat?x=1", probe_of(c.ports)), shell::Reply(c.reply)) << c.what;
    std::vector<std::string> expected;
    // One navigation is expected for a success and none otherwise. The whole path with its query
    // travels as a single value, /chat?x=1 becoming %2Fchat%3Fx%3D1.
    if (c.reply == ok) expected.push_back("main " + kPortal + "/desktop?next=%2Fchat%3Fx%3D1");
    EXPECT_EQ(navigations(), expected) << c.what;
  }
}

TEST_F(PortalConnect, ResolverFailureAndRefusalsBeforeTheProbe) {
  // Leaves the fixture's counter alone, so the later check for zero probes still holds after this
  // call.
  auto unresolvable = [] {
    ProbeSettings settings;
    settings.resolve = [](const std::string&, std::uint16_t) {
      return std::expected<std::vector<ProbeAddress>, std::string>(
          std::unexpected(std::string("Name or service not known")));
    };
    return probe_portal(*navigation::parse_url("https://portal.test"), settings);
  };
  EXPECT_EQ(connect("main", std::nullopt, unresolvable),
            shell::Reply(failed("portal.test ist nicht auflösbar (Name or service not known)")));

  // The port would accept, so a refusal that failed to stop the command would show as a probe and
  // a navigation.
  const std::uint16_t port = endpoints.accepting();
  EXPECT_EQ(connect("ball", std::nullopt, probe_of({port})), error("not available in window ball"));
  EXPECT_EQ(connect("main", "//evil.example/", probe_of({port})), error("invalid path"));
  // An empty text is a given path and an invalid one; leaving the path out is expressed by
  // std::nullopt.
  EXPECT_EQ(connect("main", "", probe_of({port})), error("invalid path"));
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(PortalConnect, AnUnreachablePortalIsLoggedWithTheReason) {
  testing::TempDir logs;
  log::FileLoggerOptions options;
  options.folder = logs.path();
  ASSERT_TRUE(log::install_file_logger(std::move(options)));
  (void)connect("main", std::nullopt, probe_of({endpoints.accepting()}));
  (void)connect("main", std::nullopt, probe_of({endpoints.refusing()}));
  // The logger is taken away before the file is read, so nothing is written to it during the
  // checks.
  log::uninstall_logger();
  const std::string text = testing::read_file(logs / "desktop.log");
  const std::string line =
      "[zuvevu_ravud_desktop_lib::commands][WARN] [desktop] portal not reachable: portal.test ist "
      "nicht erreichbar (Connection refused)\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "a reachable portal logs nothing";
}

TEST_F(PortalConnect, ARefusedNavigationIsTheCommandsError) {
  // The probe succeeds here, so the failure arises at the last step and must come back as an
  // error, not as a reply with "ok":false.
  desk.fake.fake().set_failure("navigate", "the web view is gone");
  EXPECT_EQ(connect("main", std::nullopt, probe_of({endpoints.accepting()})),
            error("the web view is gone"));
}

TEST(PortalConnectCommand, RefusesThroughTheDispatcherBeforeAnyProbe) {
  // Only refusals: the system probe would need a network.
  Desk desk;
  desk.fake.open("main", "app://localhost/index.html");
  EXPECT_EQ(desk.call("main", "portal_connect", {{"next", "chat"}}), error("invalid path"));
  EXPECT_EQ(desk.call("main", "portal_connect", {{"next", 3}}),
            error("invalid args `next` for command `portal_connect`: invalid type: integer `3`, "
                  "expected a string"));
  // A null `next` passes as no path, so what stops this call is its window.
  EXPECT_EQ(desk.call("files", "portal_connect", {{"next", nullptr}}),
            error("not available in window files"));
}

TEST(PortalProbe, UsesTheOriginsPortOrItsSchemesDefault) {
  struct Case {
    const char* origin;
    std::optional<std::uint16_t> port;  // none: refused before resolving
    std::string error;
  };
  // The resolver returns no address, so a probe that found a port ends with "hat keine Adresse". A
  // port in the origin wins over the default of its scheme, as 8443 does over 443 for https.
  const Case cases[] = {
      {"https://portal.test", 443, "portal.test hat keine Adresse"},
      {"http://portal.test", 80, "portal.test hat keine Adresse"},
      {"https://portal.test:8443", 8443, "portal.test hat keine Adresse"},
      {"wss://portal.test", 443, "portal.test hat keine Adresse"},
      {"ws://portal.test", 80, "portal.test hat keine Adresse"},
      {"ftp://portal.test", 21, "portal.test hat keine Adresse"},
      {"gopher://portal.test", std::nullopt, "Portal ohne Port"},
      {"file:///x", std::nullopt, "Portal ohne Host"},
  };
  for (const auto& c : cases) {
    auto origin = navigation::parse_url(c.origin);
    ASSERT_TRUE(origin) << c.origin << ": " << origin.error();
    // Stays empty unless the resolver is called, which is how the last two rows show that they
    // were refused before resolving.
    std::optional<std::uint16_t> asked;
    ProbeSettings settings;
    settings.resolve = [&asked](const std::string& host, std::uint16_t port) {
      EXPECT_EQ(host, "portal.test");
      asked = port;
      return std::expected<std::vector<ProbeAddress>, std::string>(std::vector<ProbeAddress>{});
    };
    const std::expected<void, std::string> expected = std::unexpected(c.error);
    EXPECT_EQ(probe_portal(*origin, settings), expected) << c.origin;
    EXPECT_EQ(asked, c.port) << c.origin;
  }
}

}  // namespace
}  // namespace diver::commands
