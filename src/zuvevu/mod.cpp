#include "zuvevu/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "logging/log.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "shell/runtime.h"
#include "zuvevu/account_commands.h"
#include "zuvevu/file_list.h"
#include "zuvevu/images.h"
#include "zuvevu/links.h"
#include "zuvevu/stamps.h"
#include "zuvevu/transfer_commands.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

using log::kZuvevuTarget;

constexpr std::array<std::string_view, 14> kCommandNames = {
    "zuvevu_status",   "zuvevu_sign_in",         "zuvevu_cancel_sign_in", "zuvevu_reopen_browser",
    "zuvevu_sign_out", "zuvevu_organizations",   "zuvevu_list_files",     "zuvevu_download",
    "zuvevu_upload",   "zuvevu_cancel_transfer", "zuvevu_stamps",         "zuvevu_stamp_image",
    "zuvevu_logo",     "zuvevu_open_in_portal",
};

constexpr std::string_view kCancelTransferArgs[] = {"transferId"};
constexpr std::string_view kUploadArgs[] = {"transferId", "organizationId", "sourcePath"};
constexpr std::string_view kDownloadArgs[] = {"transferId", "organizationId", "fileId", "name",
                                              "destinationDirectory"};

// The commands whose bodies this build has; the others stay unknown to the channel.
constexpr std::array<CommandRoute, 9> kRoutes = {{
    {"zuvevu_status", {}, status_command},
    {"zuvevu_sign_in", {}, sign_in_command},
    {"zuvevu_cancel_sign_in", {}, cancel_sign_in_command},
    {"zuvevu_reopen_browser", {}, reopen_browser_command},
    {"zuvevu_sign_out", {}, sign_out_command},
    {"zuvevu_organizations", {}, organizations_command},
    {"zuvevu_cancel_transfer", kCancelTransferArgs, cancel_transfer_command},
    {"zuvevu_upload", kUploadArgs, upload_command, RouteRun::OwnThread},
    {"zuvevu_download", kDownloadArgs, download_command, RouteRun::OwnThread},
}};

// The portal file list, images, stamps and links into the portal.
constexpr std::string_view kOrganizationArgs[] = {"organizationId"};
constexpr std::string_view kStampImageArgs[] = {"organizationId", "stampId"};
constexpr std::array<CommandRoute, 5> kPortalRoutes = {{
    {"zuvevu_list_files", kOrganizationArgs, list_files_command},
    {"zuvevu_stamps", kOrganizationArgs, stamps_command},
    {"zuvevu_stamp_image", kStampImageArgs, stamp_image_command},
    {"zuvevu_logo", kOrganizationArgs, logo_command},
    {.name = "zuvevu_open_in_portal",
     .arguments = kOrganizationArgs,
     .body = open_in_portal_command,
     .more = read_portal_target_argument},
}};

void run(shell::Invocation& invocation, const CommandRoute& route) {
  const shell::Webview& webview = invocation.webview;
  shell::CommandArgs reader(invocation.args, invocation.command);
  CommandCall call{webview, nullptr, {}};
  for (std::string_view key : route.arguments) {
    auto value = reader.text(key);
    if (!value) {
      invocation.responder.reject(std::move(value.error()));
      return;
    }
    call.args.push_back(std::move(*value));
  }
  if (route.more) {
    if (auto read = route.more(reader, invocation.args, call); !read) {
      invocation.responder.reject(std::move(read.error()));
      return;
    }
  }
  if (auto allowed = require_files_window(webview); !allowed) {
    invocation.responder.reject_json(serialize_zuvevu_error(allowed.error()));
    return;
  }
  call.state = webview.app().state<Zuvevu>();
  auto result = route.body(call);
  if (result) {
    invocation.responder.resolve(*result);
  } else {
    invocation.responder.reject_json(serialize_zuvevu_error(result.error()));
  }
}

}  // namespace

bool is_zuvevu_command_name(std::string_view name) {
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

std::expected<void, ZuvevuError> require_files_window(const shell::Webview& webview) {
  if (ensure_window_allowed(webview, kFilesWindows)) return {};
  return std::unexpected(
      ZuvevuError{ZuvevuErrorCode::Window,
                  fmt::format("In diesem Fenster nicht verfügbar ({}).", webview.label())});
}

bool dispatch_zuvevu_command(shell::Invocation& invocation) {
  return dispatch_zuvevu_routes(invocation, kRoutes) ||
         dispatch_zuvevu_routes(invocation, kPortalRoutes);
}

bool dispatch_zuvevu_routes(shell::Invocation& invocation, std::span<const CommandRoute> routes) {
  if (!is_zuvevu_command_name(invocation.command)) return false;
  auto found = std::find_if(routes.begin(), routes.end(), [&](const CommandRoute& route) {
    return route.name == invocation.command;
  });
  if (found == routes.end()) return false;
  auto app = invocation.webview.app();
  shell::Responder responder = invocation.responder;
  std::string command = invocation.command;
  auto task = std::make_shared<shell::Invocation>(std::move(invocation));
  const std::string shutting_down = fmt::format("{}: the app is shutting down", command);
  if (found->run == RouteRun::OwnThread) {
    // A transfer blocks for as long as its bytes move; on a worker of its own pool it would
    // starve every other command, its own cancel request included. It follows the runtime's
    // stop as the pool's threads do.
    if (app.runtime().stop_token().stop_requested()) {
      responder.reject(shutting_down);
      return true;
    }
    std::function<void()> body = [task = std::move(task), route = *found] { run(*task, route); };
    try {
      std::thread([body = std::move(body), stop = app.runtime().stop_token()]() mutable {
        shell::StopTokenScope scope(std::move(stop));
        shell::run_reported(std::move(body));
      }).detach();
    } catch (const std::system_error& failure) {
      log::warn(kZuvevuTarget, "[desktop] {} not started: {}", command, failure.what());
      responder.reject(shutting_down);
    }
    return true;
  }
  // The task owns the call alone: one that fails releases it as it unwinds, and its responder
  // answers with the failure's text.
  const bool spawned =
      app.runtime().spawn([task = std::move(task), route = *found] { run(*task, route); }, command);
  if (!spawned) responder.reject(shutting_down);
  return true;
}

}  // namespace diver::zuvevu
