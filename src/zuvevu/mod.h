// Command dispatcher of the `zuvevu` plugin, the portal account's native entry. Its pages live in
// the file-manager window, so every command answers window `files` only.
//
// The plugin's commands are the rows of one table (mod.cpp). The dispatcher matches a name exactly
// among them and runs the command as a task of its own, in this order: read the page arguments (an
// argument error is the channel's plain text), the row's window guard (`require_window`), the body.
// A failed body answers the JSON object {"code", "message"} of its `ZuvevuError`. A name whose
// body this build does not have yet is not taken, so the page gets the channel's "Command <name>
// not found".
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main_thread/window_guard.h"
#include "shell/app.h"
#include "shell/command_args.h"
#include "zuvevu/error.h"

namespace diver::zuvevu {

struct Zuvevu;

// One of the plugin's command names (exact, case-sensitive).
bool is_zuvevu_command_name(std::string_view name);

// "window" with "In diesem Fenster nicht verfügbar (<label>)." unless the page is in `files`.
[[nodiscard]] std::expected<void, ZuvevuError> require_files_window(const shell::Webview& webview);
// The same for the given windows.
[[nodiscard]] std::expected<void, ZuvevuError> require_window(
    const shell::Webview& webview, std::span<const std::string_view> windows);

// What a command body gets: the calling page, the portal account's state and the page arguments
// in the order its route names them.
struct CommandCall {
  const shell::Webview& webview;
  std::shared_ptr<Zuvevu> state;
  std::vector<std::string> args;
  std::any parsed;  // a structured argument, as the route's reader made it
};

using CommandBody = std::expected<nlohmann::ordered_json, ZuvevuError> (*)(CommandCall& call);

// Reads a route's arguments that are no plain texts, after the texts and before the window
// guard; the error is the channel's argument text.
using ArgumentReader = std::expected<void, std::string> (*)(const shell::CommandArgs& reader,
                                                            const nlohmann::json& args,
                                                            CommandCall& call);

// Where a command's task runs: on the runtime's workers, or (a transfer, which blocks for as long
// as its bytes move) on a thread of its own.
enum class RouteRun { Worker, OwnThread };

struct CommandRoute {
  std::string_view name;
  std::span<const std::string_view> arguments;  // camelCase keys of text arguments, in order
  CommandBody body;
  RouteRun run = RouteRun::Worker;
  ArgumentReader more = nullptr;
  std::span<const std::string_view> windows =
      main_thread::kFilesWindows;  // whose pages may call it
};

// Takes the zuvevu commands this build has; false for any other name.
bool dispatch_zuvevu_command(shell::Invocation& invocation);

// The same over the given routes (each name one of the plugin's).
bool dispatch_zuvevu_routes(shell::Invocation& invocation, std::span<const CommandRoute> routes);

}  // namespace diver::zuvevu
