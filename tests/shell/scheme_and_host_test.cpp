// What a log line may say of an address: its scheme and host, nothing that can carry personal
// data.
#include <gtest/gtest.h>

#include "shell/origin.h"

namespace diver::shell {
namespace {

TEST(SchemeAndHost, KeepsSchemeAndHostOnly) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://portal.example/akten?id=7&token=secret#x", "https://portal.example"},
      {"https://user:pass@Portal.Example:8443/path", "https://portal.example"},
      {"http://127.0.0.1:4321/slow?q=1", "http://127.0.0.1"},
      {"http://[::1]:8080/x", "http://[::1]"},
      {"mailto:someone@example.com?subject=private", "mailto:"},
      {"data:text/plain;base64,aGVsbG8=", "data:"},
      {"app://localhost/index.html?path=%2Fhome%2Fme", "app://localhost"},
      {"file:///home/me/Briefe/private.pdf", "file://"},
      {"https://evil.example\n[fake] line/", "https://evil.example?[fake]?line"},
      {"no address at all", "-"},
      {"", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(scheme_and_host(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace diver::shell
