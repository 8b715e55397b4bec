// The reachability probe of the portal: resolve the portal host and open (and close at once) a
// TCP connection to one of its addresses. Nothing is sent; an answer proves only that the host
// takes connections, which is what the start page needs before it leaves for the portal.
//
// Blocking: the resolver's time plus up to the connect limit per address. Run it on the blocking
// pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "navigation/url.h"

namespace diver::commands {

inline constexpr std::chrono::milliseconds kPortalConnectLimit{6000};

// A resolved address in numeric form ("192.0.2.1", "2001:db8::1").
struct ProbeAddress {
  std::string ip;
  std::uint16_t port = 0;
  bool operator==(const ProbeAddress&) const = default;
};

// Host and port to addresses in the resolver's order; the error is the resolver's text.
using ProbeResolver = std::function<std::expected<std::vector<ProbeAddress>, std::string>(
    const std::string& host, std::uint16_t port)>;

// The system resolver, for stream sockets of any address family.
[[nodiscard]] std::expected<std::vector<ProbeAddress>, std::string> resolve_with_system(
    const std::string& host, std::uint16_t port);

struct ProbeSettings {
  ProbeResolver resolve = resolve_with_system;
  std::chrono::milliseconds connect_limit = kPortalConnectLimit;  // per address
};

// Success when one address of `origin`'s host accepts a connection; else the German text of the
// last failure ("<host> ist nicht erreichbar (<error>)", "<host> hat keine Adresse", …).
[[nodiscard]] std::expected<void, std::string> probe_portal(const navigation::Url& origin,
                                                            const ProbeSettings& settings);

// The compiled-in portal, the system resolver and the 6 s limit.
[[nodiscard]] std::expected<void, std::string> probe_portal();

}  // namespace diver::commands
