/*
 * Runs the window commands as tasks, so each function here returns as soon as its task is handed
 * over. Inside the task the arguments and the calling window are checked before any window is
 * touched, and the first failure becomes the error text of the call. Success carries no data and
 * is answered with the JSON text null.
 */
#include "commands/window_commands.h"

#include "commands/command_task.h"
#include "files/file_manager_window.h"
#include "main_thread/jobs.h"
#include "main_thread/window_guard.h"
#include "mode/mode.h"
#include "shell/command_args.h"

namespace diver::commands {

std::expected<mode::WindowMode, std::string> parse_window_mode_argument(std::string_view text) {
  if (auto mode = mode::window_mode_from_text(text)) return *mode;
  return std::unexpected(std::string("unknown window mode"));
}

void window_mode_command(shell::Invocation& invocation) {
  spawn_command_task(invocation, [](const shell::Invocation& call) -> shell::Reply {
    // Three checks in a fixed order: a missing or non-text `mode` is reported first, then a window
    // that may not call, and only then an unknown mode name.
    auto text = shell::CommandArgs(call.args, call.command).text("mode");
    if (!text) return std::unexpected(text.error());
    if (auto allowed = main_thread::ensure_window_allowed(call.webview, main_thread::kMainWindows);
        !allowed)
      return std::unexpected(allowed.error());
    auto mode = parse_window_mode_argument(*text);
    if (!mode) return std::unexpected(mode.error());
    // The mode is captured by value, so the job doesn't depend on this body's local variables.
    auto done = main_thread::run_on_main_thread(
        call.webview.app(), "window_mode",
        [mode = *mode](const shell::App& app) { mode::apply_window_mode(app, mode); });
    if (!done) return std::unexpected(done.error());
    return std::string("null");
  });
}

void minimize_to_ball_command(shell::Invocation& invocation) {
  spawn_command_task(invocation, [](const shell::Invocation& call) -> shell::Reply {
    if (auto allowed = main_thread::ensure_window_allowed(call.webview, main_thread::kMainWindows);
        !allowed)
      return std::unexpected(allowed.error());
    if (auto done = main_thread::minimize_to_ball_job(call.webview.app()); !done)
      return std::unexpected(done.error());
    return std::string("null");
  });
}

void open_files_command(shell::Invocation& invocation) {
  spawn_command_task(invocation, [](const shell::Invocation& call) -> shell::Reply {
    // Two layers: the outer result fails on a bad argument, the inner optional is empty when no
    // path was given. An absent path is therefore no error and is passed on as it is.
    auto path = shell::CommandArgs(call.args, call.command).optional_text("path");
    if (!path) return std::unexpected(path.error());
    if (auto allowed =
            main_thread::ensure_window_allowed(call.webview, main_thread::kOpenFilesWindows);
        !allowed)
      return std::unexpected(allowed.error());
    // No main-thread job: the index opens on the blocking pool and the window operations are
    // carried to the event loop by the shell.
    if (auto opened = files::open_file_manager(call.webview.app(), *path); !opened)
      return std::unexpected(opened.error());
    return std::string("null");
  });
}

}  // namespace diver::commands
