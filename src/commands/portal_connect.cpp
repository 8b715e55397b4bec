#include "commands/portal_connect.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/command_task.h"
#include "commands/portal_probe.h"
#include "context/app_config.h"
#include "logging/log.h"
#include "main_thread/window_guard.h"
#include "navigation/portal.h"
#include "navigation/url.h"
#include "shell/blocking.h"
#include "shell/command_args.h"

namespace diver::commands {

namespace {

constexpr std::string_view kInvalidPath = "invalid path";
using log::kCommandsTarget;

}  // namespace

std::expected<std::string, std::string> portal_entry_url(const std::optional<std::string>& next) {
  auto entry = navigation::resolve_url(navigation::portal_origin_url(), "/desktop");
  if (!entry) return std::unexpected(std::string(kInvalidPath));
  if (next) {
    // Only a check: the page path must stay on the portal. The text itself travels in the
    // query, encoded whole, so it can never reach the entry address's own path or host.
    if (!navigation::portal_page_url(*next)) return std::unexpected(std::string(kInvalidPath));
    std::string pair = "next=" + navigation::form_urlencode(*next);
    entry->query = entry->query && !entry->query->empty() ? *entry->query + "&" + pair : pair;
  }
  std::string text = entry->text();
  // Judged on the text that will be loaded, not on the parts it was built from.
  if (!navigation::is_portal_url(std::string_view(text)))
    return std::unexpected(std::string(kInvalidPath));
  return text;
}

std::string write_portal_connect_reply(bool ok, const std::optional<std::string>& error) {
  return fmt::format(R"({{"ok":{},"portal":{},"error":{}}})", ok ? "true" : "false",
                     nlohmann::json(context::portal_origin_text()).dump(),
                     error ? nlohmann::json(*error).dump() : std::string("null"));
}

shell::Reply portal_connect(const shell::Webview& caller, const std::optional<std::string>& next,
                            const PortalProbe& probe) {
  if (auto allowed = main_thread::ensure_window_allowed(caller, main_thread::kMainWindows);
      !allowed)
    return std::unexpected(allowed.error());
  auto entry = portal_entry_url(next);
  if (!entry) return std::unexpected(entry.error());

  const shell::App app = caller.app();
  auto probed = shell::start_blocking(app.runtime(), [probe] { return probe(); }).wait();
  if (!probed) {
    log::warn(kCommandsTarget, "[desktop] portal connect: the probe did not run to its end");
    return std::unexpected(std::string("the portal probe did not run to its end"));
  }
  if (!*probed) {
    // The page only shows "offline"; the reason is for whoever reads the log.
    log::warn(kCommandsTarget, "[desktop] portal not reachable: {}", probed->error());
    return write_portal_connect_reply(false, probed->error());
  }

  auto window = app.get_window(caller.label());
  if (!window) return std::unexpected(fmt::format("no window labelled {}", caller.label()));
  if (auto navigated = window->navigate(*entry); !navigated)
    return std::unexpected(navigated.error());
  return write_portal_connect_reply(true, std::nullopt);
}

void portal_connect_command(shell::Invocation& invocation) {
  spawn_command_task(invocation, [](const shell::Invocation& call) -> shell::Reply {
    auto next = shell::CommandArgs(call.args, call.command).optional_text("next");
    if (!next) return std::unexpected(next.error());
    return portal_connect(call.webview, *next, [] { return probe_portal(); });
  });
}

}  // namespace diver::commands
