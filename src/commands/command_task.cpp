#include "commands/command_task.h"

#include <fmt/format.h>

#include <memory>

namespace diver::commands {

void spawn_command_task(shell::Invocation& invocation, CommandBodyFn body) {
  const shell::App app = invocation.webview.app();
  // The task owns the call alone, so that a task that fails releases it as it unwinds and its
  // responder answers with the failure's text.
  shell::Responder responder = invocation.responder;
  std::string command = invocation.command;
  auto task = std::make_shared<shell::Invocation>(std::move(invocation));
  const bool spawned = app.runtime().spawn([task = std::move(task), body = std::move(body)] {
    shell::Reply reply = body(*task);
    if (reply) {
      task->responder.resolve_json_text(std::move(*reply));
    } else {
      task->responder.reject(std::move(reply.error()));
    }
  });
  if (!spawned) responder.reject(fmt::format("{}: the app is shutting down", command));
}

}  // namespace diver::commands
