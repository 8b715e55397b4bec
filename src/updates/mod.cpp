/*
 * Answers the update window's commands: the name is looked up in a table, and the spawned call
 * checks the window, runs the row's body and resolves or rejects with its `Reply`. The bodies
 * share the `Updates` state and touch its fields under its mutex. `update_install` sets
 * `installing` and hands a copy of the release to a blocking task, so its reply does not wait for
 * the installation. While the flag is set, a second installation and a dismissal are refused.
 */
#include "updates/mod.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <span>
#include <string_view>

#include "build_config.h"
#include "logging/log.h"
#include "main_thread/main_thread.h"
#include "main_thread/window_guard.h"
#include "shell/command_table.h"
#include "updates/install.h"
#include "updates/log_target.h"
#include "updates/updates.h"

namespace diver::updates {

namespace {

using Reply = std::expected<nlohmann::ordered_json, std::string>;

constexpr std::string_view kInstallingText = "Das Update wird gerade installiert.";
constexpr std::string_view kAlreadyInstallingText = "Das Update wird bereits installiert.";
constexpr std::string_view kNothingReadyText = "Es ist kein Update bereit.";

std::expected<std::shared_ptr<Updates>, std::string> updates_of(const shell::Invocation& call) {
  if (auto state = call.webview.app().try_state<Updates>()) return state;
  return std::unexpected(fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      call.command));
}

// An absent text becomes JSON null, an empty one stays "".
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

Reply run_update_state(shell::Invocation& call) {
  // `update_state_reply` has no error to return, so a missing state is turned into a rejection
  // here.
  if (auto state = updates_of(call); !state) return std::unexpected(state.error());
  return update_state_reply(call.webview.app());
}

Reply run_update_dismiss(shell::Invocation& call) {
  auto state = updates_of(call);
  if (!state) return std::unexpected(state.error());
  {
    // The lock ends with this block, before the wait for the main thread below; held any longer,
    // it could deadlock with a main thread that wants the same mutex.
    std::lock_guard lock((*state)->mutex);
    if ((*state)->installing) return std::unexpected(std::string(kInstallingText));
    // `store_pending_update` compares automatic finds with this version and drops a match; manual
    // checks ignore it. The pending release itself stays.
    if ((*state)->pending) (*state)->dismissed_version = (*state)->pending->release.version;
  }
  const auto app = call.webview.app();
  auto closed = main_thread::run_on_main_thread(
      app, "update_dismiss", [label = call.webview.label()](const shell::App& loop) {
        return shell::Window(loop.core(), label).close();
      });
  // Two layers of failure: the outer one means the main thread did not run the task, the inner one
  // that closing the window failed.
  if (!closed) return std::unexpected(closed.error());
  if (!*closed) return std::unexpected(closed->error());
  return nlohmann::ordered_json();
}

Reply run_update_install(shell::Invocation& call) {
  auto state = updates_of(call);
  if (!state) return std::unexpected(state.error());
  Release release;
  {
    std::lock_guard lock((*state)->mutex);
    // Test and set happen under one lock, so of two simultaneous requests just one gets past this
    // line.
    if ((*state)->installing) return std::unexpected(std::string(kAlreadyInstallingText));
    if (!(*state)->pending) return std::unexpected(std::string(kNothingReadyText));
    release = (*state)->pending->release;
    (*state)->installing = true;
  }
  const auto app = call.webview.app();
  // A weak reference, so that a waiting task does not keep the application alive; if it is gone by
  // then, the task does nothing.
  std::weak_ptr<shell::AppCore> weak = app.core();
  // The download blocks for as long as it takes: it runs on the blocking pool.
  const bool spawned = app.runtime().spawn_blocking([weak, release = std::move(release)] {
    if (auto core = weak.lock()) install_update(shell::App(core), release);
  });
  if (!spawned) {
    // No task will clear the flag now; left set, it would block later installations, dismissals
    // and newly found releases.
    std::lock_guard lock((*state)->mutex);
    (*state)->installing = false;
    log::warn(kUpdatesTarget, "[desktop] update failed: the runtime is shutting down");
  }
  return nlohmann::ordered_json();
}

// The window guard of a row comes before its body.
constexpr shell::CommandRow<Reply (*)(shell::Invocation&)> kCommands[] = {
    {"update_state", main_thread::kUpdateWindows, run_update_state},
    {"update_install", main_thread::kUpdateWindows, run_update_install},
    {"update_dismiss", main_thread::kUpdateWindows, run_update_dismiss},
};

}  // namespace

nlohmann::ordered_json update_state_reply(const shell::App& app) {
  auto state = app.state<Updates>();
  // One lock covers the pending release and the status, so the reply shows both from the same
  // moment.
  std::lock_guard lock(state->mutex);
  std::optional<ReleaseInfo> info;
  if (state->pending) info = state->pending->info;
  nlohmann::ordered_json reply;
  reply["phase"] = "latest";
  reply["current"] = DIVER_VERSION;
  reply["version"] = info ? nlohmann::ordered_json(info->version) : nlohmann::ordered_json();
  reply["notes"] = info ? optional_text(info->notes) : nlohmann::ordered_json();
  reply["date"] = info ? optional_text(info->date) : nlohmann::ordered_json();
  reply["message"] = nullptr;
  switch (state->status.kind) {
    // A pending release keeps its version, notes and date in the reply even when a later check
    // failed.
    case CheckStatus::Kind::Failed:
      reply["phase"] = "error";
      reply["message"] = state->status.message;
      break;
    case CheckStatus::Kind::Idle:
      if (info) {
        reply["phase"] = "available";
        break;
      }
      // Idle without a pending release is reported as "latest", like a check that found nothing
      // newer.
      [[fallthrough]];
    case CheckStatus::Kind::UpToDate:
      reply["version"] = nullptr;
      reply["notes"] = nullptr;
      reply["date"] = nullptr;
      break;
  }
  return reply;
}

bool updates_invoke_handler(shell::Invocation& invocation) {
  const auto* row = shell::find_command(std::span(updates::kCommands), invocation.command);
  if (row == nullptr) return false;
  // Capturing the row's pointer is sound because the table has static storage and outlives the
  // call.
  shell::spawn_call(invocation, [row](shell::Invocation& call) {
    // Checked before the body runs, so a refused window changes no state.
    if (auto allowed = main_thread::ensure_window_allowed(call.webview, row->windows); !allowed) {
      call.responder.reject(std::move(allowed.error()));
      return;
    }
    auto reply = row->body(call);
    if (reply) {
      call.responder.resolve(*reply);
    } else {
      call.responder.reject(std::move(reply.error()));
    }
  });
  return true;
}

}  // namespace diver::updates
