#include "shell/origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace diver::shell {
namespace {

struct OriginCase {
  std::string url;
  std::optional<Origin> expected;
};

Origin origin(std::string scheme, std::string host, std::uint16_t port) {
  return Origin{std::move(scheme), std::move(host), port};
}

TEST(ParseOrigin, ReadsSchemeHostAndPortOrRefuses) {
  const OriginCase cases[] = {
      {"https://portal.diver.ch", origin("https", "portal.diver.ch", 443)},
      {"https://portal.diver.ch/app/inbox?x=1#top", origin("https", "portal.diver.ch", 443)},
      {"https://portal.diver.ch:443/", origin("https", "portal.diver.ch", 443)},
      {"https://portal.diver.ch:/", origin("https", "portal.diver.ch", 443)},
      {"https://portal.diver.ch:08443", origin("https", "portal.diver.ch", 8443)},
      {"https://portal.diver.ch?q", origin("https", "portal.diver.ch", 443)},
      {"https://portal.diver.ch#f", origin("https", "portal.diver.ch", 443)},
      {"HTTPS://Portal.Diver.CH/Path", origin("https", "portal.diver.ch", 443)},
      {"http://localhost:1420/", origin("http", "localhost", 1420)},
      {"http://127.0.0.1:65535", origin("http", "127.0.0.1", 65535)},
      {"ws://host_1.example", origin("ws", "host_1.example", 80)},
      {"wss://host.example", origin("wss", "host.example", 443)},
      {"app://localhost/index.html", origin("app", "localhost", 0)},
      {"coap+tcp.x-y://h:5683", origin("coap+tcp.x-y", "h", 5683)},
      // Userinfo is not part of the host; the host follows the last '@'.
      {"https://user:secret@portal.diver.ch/", origin("https", "portal.diver.ch", 443)},
      {"https://portal.diver.ch@evil.example/", origin("https", "evil.example", 443)},
      {"https://a@portal.diver.ch@evil.example", origin("https", "evil.example", 443)},
      {"https://portal.diver.ch.evil.example/",
       origin("https", "portal.diver.ch.evil.example", 443)},
      {"http://[::1]:8080/x", origin("http", "::1", 8080)},
      {"http://[2001:DB8::1]/", origin("http", "2001:db8::1", 80)},
      // No authority, or an opaque URL.
      {"blob:https://portal.diver.ch/0f1e", std::nullopt},
      {"data:text/html,<p>x</p>", std::nullopt},
      {"about:blank", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"javascript://portal.diver.ch/%0aalert(1)", std::nullopt},
      {"mailto:someone@portal.diver.ch", std::nullopt},
      {"/index.html", std::nullopt},
      {"portal.diver.ch", std::nullopt},
      {"https:portal.diver.ch", std::nullopt},
      {"https:/portal.diver.ch", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
      // Malformed schemes, hosts and ports.
      {"1http://host", std::nullopt},
      {"ht tp://host", std::nullopt},
      {"://host", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https://user@/", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
      {" https://portal.diver.ch", std::nullopt},
      {"https://portal.diver.ch\t/", std::nullopt},
      {"https://exa%6dple.com/", std::nullopt},
      {"https://portal.diver.ch\\@evil.example/", std::nullopt},
      {"https://h\xc3\xa9.example/", std::nullopt},
      {"https://host:65536/", std::nullopt},
      {"https://host:-1/", std::nullopt},
      {"https://host:+80/", std::nullopt},
      {"https://host:80a/", std::nullopt},
      {"https://host:80:90/", std::nullopt},
      {"https://host:99999999999999999999/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[]/", std::nullopt},
      {"http://[::g]/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"http://[127.0.0.1]/", std::nullopt},
  };
  for (const OriginCase& c : cases) {
    EXPECT_EQ(parse_origin(c.url), c.expected) << c.url;
  }
}

TEST(ParseOrigin, ComparesByValueNotByPrefix) {
  const auto portal = parse_origin("https://portal.diver.ch");
  ASSERT_TRUE(portal);
  EXPECT_EQ(parse_origin("https://portal.diver.ch:443/anything"), portal);
  EXPECT_EQ(parse_origin("https://PORTAL.diver.ch"), portal);
  EXPECT_NE(parse_origin("https://portal.diver.ch.evil.example"), portal);
  EXPECT_NE(parse_origin("https://portal.diver.chx"), portal);
  EXPECT_NE(parse_origin("http://portal.diver.ch"), portal);
  EXPECT_NE(parse_origin("https://portal.diver.ch:8443"), portal);
  EXPECT_NE(parse_origin("wss://portal.diver.ch"), portal);
}

TEST(ParseOrigin, WritesOriginsWithoutDefaultPorts) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://Portal.Diver.ch:443/x", "https://portal.diver.ch"},
      {"https://portal.diver.ch:8443/", "https://portal.diver.ch:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]:80/", "http://[::1]"},
      {"app://localhost/ball.html", "app://localhost"},
  };
  for (const auto& [url, text] : cases) {
    const auto parsed = parse_origin(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->to_string(), text);
  }
  EXPECT_EQ(app_origin().to_string(), "app://localhost");
  EXPECT_EQ(parse_origin("app://localhost/files.html?path=%2Ftmp"), app_origin());
}

}  // namespace
}  // namespace diver::shell
