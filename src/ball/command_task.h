// The shape the ball's commands share. The dispatcher's call reads the arguments (so that their
// errors come first) and hands the rest to a task on the runtime: the task checks the calling
// window, then runs the command's own check and its main-thread job, and answers JSON null or
// the error text.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "main_thread/main_thread.h"
#include "shell/app.h"

namespace diver::ball {

// The part after the window guard: the command's own check and its job.
using BallCommandWork = std::function<std::expected<void, std::string>(
    const shell::App& app, const shell::Webview& caller)>;

// Starts the task through spawn_command_task and returns at once; it answers the call once.
// When the runtime takes no more tasks the call is answered "<command>: the app is shutting down".
void spawn_ball_command(shell::Invocation& invocation, std::span<const std::string_view> windows,
                        BallCommandWork work);

// A job's answer without its value.
template <class T>
std::expected<void, std::string> job_outcome(const std::expected<T, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace diver::ball
