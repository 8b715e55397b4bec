#include "ball/command_task.h"

#include <utility>

#include "commands/command_task.h"
#include "main_thread/window_guard.h"

namespace diver::ball {

void spawn_ball_command(shell::Invocation& invocation, std::span<const std::string_view> windows,
                        BallCommandWork work) {
  commands::spawn_command_task(
      invocation, [windows, work = std::move(work)](const shell::Invocation& call) -> shell::Reply {
        if (auto allowed = main_thread::ensure_window_allowed(call.webview, windows); !allowed)
          return std::unexpected(allowed.error());
        if (auto done = work(call.webview.app(), call.webview); !done)
          return std::unexpected(done.error());
        return std::string("null");
      });
}

}  // namespace diver::ball
