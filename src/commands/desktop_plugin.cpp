#include "commands/desktop_plugin.h"

namespace diver {

bool desktop_invoke_handler(shell::Invocation&) { return false; }

bool bridge_invoke_handler(shell::Invocation& invocation) {
  if (invocation.command != "modules") return false;
  invocation.responder.resolve_json_text("[]");
  return true;
}

}  // namespace diver
