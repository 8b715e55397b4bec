// `portal_connect`: the start page in window `main` asks to leave for the portal. The command
// builds the portal's desktop entry address (optionally naming the portal page to open next),
// checks that the portal host takes TCP connections, and only then loads the address.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace diver::commands {

// The portal origin with the path "/desktop" and, given `next`, the one query pair next=<next>
// form-encoded. "invalid path" when `next` is no portal page path. Pure.
[[nodiscard]] std::expected<std::string, std::string> portal_entry_url(
    const std::optional<std::string>& next);

// {"ok", "portal", "error"}, compact; `error` null when it is none.
std::string write_portal_connect_reply(bool ok, const std::optional<std::string>& error);

// Blocking reachability check of the portal: success, or the German failure text.
using PortalProbe = std::function<std::expected<void, std::string>()>;

// The command's body after its arguments: guard, entry address, probe on the blocking pool,
// navigation of the calling window on success.
[[nodiscard]] shell::Reply portal_connect(const shell::Webview& caller,
                                          const std::optional<std::string>& next,
                                          const PortalProbe& probe);

// The command with the system probe.
void portal_connect_command(shell::Invocation& invocation);

}  // namespace diver::commands
