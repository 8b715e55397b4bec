// The process: entry, start sequence and the setup step's place.
//
// `run` configures the shell in a fixed order (panic report, invoke key, thirteen plugins, six
// managed states, handlers, setup step), builds the application context on a thread with an
// 8 MiB stack, builds the application and runs the event loop until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_icon.h"
#include "shell/app.h"

namespace diver::lib {

// The plugins in registration order.
inline constexpr std::string_view kPluginOrder[] = {
    "single-instance", "log",    "window-state", "global-shortcut", "opener",  "drag",
    "desktop",         "bridge", "files",        "zuvevu",          "updater", "updates",
    "notification",
};

struct RunOptions {
  std::vector<std::string> args;
  // The windowing backend; the process entry picks it.
  std::function<std::unique_ptr<shell::Backend>()> make_backend;
  // The single-instance lock's name; empty: the one derived from the identifier and user.
  std::string instance_name;
  // The single-instance guard's hand-over wait.
  std::chrono::milliseconds handover_timeout{10'000};
  // Seen by tests: the application once built, before the loop runs.
  std::function<void(const shell::App&)> on_built;
  // Tests: an icon resource in place of the program's own.
  std::optional<std::vector<context::IconResourceImage>> icon_resource;
};

// Registers everything on `builder` in the start order (plugins, states, handlers).
void configure_builder(shell::Builder& builder, const RunOptions& options);

// The start sequence; returns the event loop's exit code (0 for a second start that handed
// over, 128 + N after signal N asked for the end). Fatal failures end in a panic report and
// exit code 101. The log's last line says how the loop ended.
int run(RunOptions options);

// `run`, with a panic that escapes it turned into exit code 101 (the report was already made).
int run_guarded(RunOptions options);

// The single-instance callback: brings the main window forward; the arguments are ignored.
void on_second_instance(const shell::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// The setup step, run once on the main thread when the loop is ready.
std::expected<void, std::string> setup_app(shell::App& app);

// Names the main thread "main", installs the stack-overflow report, checks that the program's
// folders can be written (else exit code 73 and the folder on standard error) and runs `run`.
int process_entry(int argc, char** argv);

}  // namespace diver::lib
