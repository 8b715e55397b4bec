/*
 * Settles a page's call, either directly from a finished reply or by handing the whole call to a
 * runtime task.
 */
#include "shell/command_table.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/runtime.h"

namespace diver::shell {

void answer(const Responder& responder, Reply reply) {
  if (reply) {
    responder.resolve_json_text(std::move(*reply));
  } else {
    responder.reject(std::move(reply.error()));
  }
}

void spawn_call(Invocation& invocation, std::function<void(Invocation&)> task) {
  auto app = invocation.webview.app();
  // Copied before the invocation is moved from below, because the refusal after a failed spawn
  // still needs the responder and the command.
  Responder responder = invocation.responder;
  std::string command = invocation.command;
  auto call = std::make_shared<Invocation>(std::move(invocation));
  const bool spawned = app.runtime().spawn(
      [call = std::move(call), task = std::move(task)] { task(*call); }, command);
  if (!spawned) responder.reject(fmt::format("{}: the app is shutting down", command));
}

}  // namespace diver::shell
