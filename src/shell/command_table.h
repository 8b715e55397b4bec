// One table per plugin: a row per command with its name, the windows whose pages may call it,
// how it is answered and its body. The plugin's dispatcher finds the row and runs the body its
// way; a name without a row is not taken, so the page gets the channel's "Command <name> not
// found".
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "shell/app.h"

namespace diver::shell {

// How a call is answered: by a task of its own on the runtime (the dispatcher returns at once),
// or at once on the thread that carries the call (quick answers from memory).
enum class CommandRun { Task, Inline };

template <class Body>
struct CommandRow {
  std::string_view name;
  std::span<const std::string_view> windows;  // empty: the body checks the caller itself
  Body body;
  // The command works on the plugin's managed state, which may still be being opened.
  bool needs_state = false;
  CommandRun run = CommandRun::Task;
};

// The row named `name` exactly, or none.
template <class Row, std::size_t N>
const Row* find_command(std::span<const Row, N> table, std::string_view name) {
  auto found =
      std::find_if(table.begin(), table.end(), [&](const Row& row) { return row.name == name; });
  return found == table.end() ? nullptr : &*found;
}

// Resolves with the reply's JSON text or rejects with its error text.
void answer(const Responder& responder, Reply reply);

// Moves the call into a task named after its command that runs `task`. The task owns the call
// alone: one that fails releases it as it unwinds, and its responder answers with the failure's
// text. When the runtime takes no more tasks the call is answered "<command>: the app is
// shutting down".
void spawn_call(Invocation& invocation, std::function<void(Invocation&)> task);

}  // namespace diver::shell
