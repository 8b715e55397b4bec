/*
 * Finds the route for a plugin command and carries the call through to its answer. The dispatcher
 * looks the name up and puts the call either on the shell's worker or on a thread of its own; both
 * then go through run, which reads the arguments, checks the window, fetches the shared state and
 * calls the route's body. That order decides which error a caller sees when several apply.
 * Dispatching returns false only for a name it does not take, and the invocation is then left as
 * it was.
 */
#include "zuvevu/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "logging/log.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "shell/command_table.h"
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

// The order in these lists is the order of the values in call.args, so swapping names moves the
// values a body finds at each position.
constexpr std::string_view kCancelTransferArgs[] = {"transferId"};
constexpr std::string_view kUploadArgs[] = {"transferId", "organizationId", "sourcePath"};
constexpr std::string_view kDownloadArgs[] = {"transferId", "organizationId", "fileId", "name",
                                              "destinationDirectory"};
// Shared by four commands, so a name added here would be demanded by all of them.
constexpr std::string_view kOrganizationArgs[] = {"organizationId"};
constexpr std::string_view kStampImageArgs[] = {"organizationId", "stampId"};

// Every command of the plugin: the account, the transfers, then the portal file list, images,
// stamps and links into the portal.
constexpr CommandRoute kCommands[] = {
    {"zuvevu_status", {}, status_command},
    {"zuvevu_sign_in", {}, sign_in_command},
    {"zuvevu_cancel_sign_in", {}, cancel_sign_in_command},
    {"zuvevu_reopen_browser", {}, reopen_browser_command},
    {"zuvevu_sign_out", {}, sign_out_command},
    {"zuvevu_organizations", {}, organizations_command},
    {"zuvevu_cancel_transfer", kCancelTransferArgs, cancel_transfer_command},
    {"zuvevu_upload", kUploadArgs, upload_command, RouteRun::OwnThread},
    {"zuvevu_download", kDownloadArgs, download_command, RouteRun::OwnThread},
    {"zuvevu_list_files", kOrganizationArgs, list_files_command},
    {"zuvevu_stamps", kOrganizationArgs, stamps_command},
    {"zuvevu_stamp_image", kStampImageArgs, stamp_image_command},
    {"zuvevu_logo", kOrganizationArgs, logo_command},
    {.name = "zuvevu_open_in_portal",
     .arguments = kOrganizationArgs,
     .body = open_in_portal_command,
     .more = read_portal_target_argument},
};

// Argument errors are rejected as plain text, window and command errors as serialized JSON.
void run(shell::Invocation& invocation, const CommandRoute& route) {
  const shell::Webview& webview = invocation.webview;
  shell::CommandArgs reader(invocation.args, invocation.command);
  // The state stays null until the window check has passed, so a route's extra reader must not use
  // it.
  CommandCall call{webview, nullptr, {}};
  for (std::string_view key : route.arguments) {
    auto value = reader.text(key);
    if (!value) {
      invocation.responder.reject(std::move(value.error()));
      return;
    }
    call.args.push_back(std::move(*value));
  }
  // Set only for routes with an argument that is not plain text; it may fill the call further.
  if (route.more) {
    if (auto read = route.more(reader, invocation.args, call); !read) {
      invocation.responder.reject(std::move(read.error()));
      return;
    }
  }
  if (auto allowed = require_window(webview, route.windows); !allowed) {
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
  return shell::find_command(std::span<const CommandRoute>(kCommands), name) != nullptr;
}

std::expected<void, ZuvevuError> require_files_window(const shell::Webview& webview) {
  return require_window(webview, main_thread::kFilesWindows);
}

std::expected<void, ZuvevuError> require_window(const shell::Webview& webview,
                                                std::span<const std::string_view> windows) {
  if (main_thread::ensure_window_allowed(webview, windows)) return {};
  return std::unexpected(
      ZuvevuError{ZuvevuErrorCode::Window,
                  fmt::format("In diesem Fenster nicht verfügbar ({}).", webview.label())});
}

bool dispatch_zuvevu_command(shell::Invocation& invocation) {
  return dispatch_zuvevu_routes(invocation, kCommands);
}

bool dispatch_zuvevu_routes(shell::Invocation& invocation, std::span<const CommandRoute> routes) {
  // The name must be in the plugin's own table as well as in the given routes, so a route list
  // passed in cannot add new names.
  if (!is_zuvevu_command_name(invocation.command)) return false;
  const CommandRoute* found = shell::find_command(routes, invocation.command);
  if (found == nullptr) return false;
  if (found->run == RouteRun::Worker) {
    // The route is copied into the callback because the span may be gone by the time the call
    // runs.
    shell::spawn_call(invocation, [route = *found](shell::Invocation& call) { run(call, route); });
    return true;
  }
  // A transfer blocks for as long as its bytes move; on a worker of its own pool it would
  // starve every other command, its own cancel request included. It follows the runtime's
  // stop as the pool's threads do.
  auto app = invocation.webview.app();
  // Copied before the invocation is moved away below; the failure path still needs both the
  // responder and the name.
  shell::Responder responder = invocation.responder;
  std::string command = invocation.command;
  const std::string shutting_down = fmt::format("{}: the app is shutting down", command);
  if (app.runtime().stop_token().stop_requested()) {
    responder.reject(shutting_down);
    // True although nothing ran: the call has been answered, and no other dispatcher should take
    // it.
    return true;
  }
  // Held by a shared pointer because std::function needs a callable it can copy.
  auto task = std::make_shared<shell::Invocation>(std::move(invocation));
  std::function<void()> body = [task = std::move(task), route = *found] { run(*task, route); };
  try {
    // The stop token is set for this thread before the body runs, and the thread is detached, so
    // nobody joins it.
    std::thread([body = std::move(body), stop = app.runtime().stop_token()]() mutable {
      shell::StopTokenScope scope(std::move(stop));
      shell::run_reported(std::move(body));
    }).detach();
  } catch (const std::system_error& failure) {
    log::warn(kZuvevuTarget, "[desktop] {} not started: {}", command, failure.what());
    // The task went into the thread's closure, so the responder kept above gives the answer when
    // the system cannot start a thread.
    responder.reject(shutting_down);
  }
  return true;
}

}  // namespace diver::zuvevu
