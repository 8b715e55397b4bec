/*
 * Handles the page commands that change the ball's quick actions, its action filter and whether it
 * is enabled. Each handler runs as a task that reads its arguments, checks that the calling window
 * is permitted, and then checks the values where needed. The two list commands hand the result to
 * a job on the main thread, which changes the ball's record under its lock and broadcasts after
 * unlocking. The first failure ends the command and becomes its error reply.
 */
#include "commands/ball_config_commands.h"

#include <algorithm>
#include <optional>

#include "ball/state.h"
#include "commands/command_task.h"
#include "commands/inline_commands.h"
#include "main_thread/jobs.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "store/store.h"

namespace diver::commands {

namespace {

// The first occurrence fixes an action's position; later duplicates are dropped.
void append_once(std::vector<ball::BallAction>& list, ball::BallAction action) {
  if (std::ranges::find(list, action) == list.end()) list.push_back(action);
}

// Order and length count too, so the default actions in another order are a custom list.
bool is_default_list(const std::vector<ball::BallAction>& actions) {
  return std::ranges::equal(actions, ball::default_ball_actions());
}

}  // namespace

std::expected<BallConfigChange, std::string> validate_ball_config(
    const std::vector<std::string>& actions, std::string_view badge) {
  // Limits the raw list before any parsing, duplicates included.
  if (actions.size() > kMaxBallIdsPerCall) return std::unexpected(std::string("too many ids"));
  if (actions.empty()) return std::unexpected(std::string("at least one action is needed"));
  BallConfigChange change;
  for (const auto& text : actions) {
    auto action = ball::ball_action_from_text(text);
    if (!action) return std::unexpected(std::string("unknown action"));
    append_once(change.actions, *action);
  }
  // Counted after duplicates are dropped: a list naming one action twice and another once counts 3
  // against the per-call limit above but only 2 here.
  if (change.actions.size() > ball::kMaxBallActions)
    return std::unexpected(std::string("too many actions"));
  auto mode = store::badge_mode_from_text(badge);
  if (!mode) return std::unexpected(std::string("unknown badge"));
  change.badge = *mode;
  return change;
}

// Unlike the configuration, an unknown id is skipped instead of refused, and an empty result is
// valid. That result is a filter with nothing in it, which differs from having no filter.
std::expected<std::vector<ball::BallAction>, std::string> parse_allowed_actions(
    const std::vector<std::string>& actions) {
  if (actions.size() > kMaxBallIdsPerCall) return std::unexpected(std::string("too many ids"));
  std::vector<ball::BallAction> allowed;
  for (const auto& text : actions) {
    if (auto action = ball::ball_action_from_text(text)) append_once(allowed, *action);
  }
  return allowed;
}

ball::BallConfig set_ball_config_job(const shell::App& app, const BallConfigChange& change) {
  {
    // The block must close before the calls below, since saving, broadcasting and reading back
    // each lock this same mutex and would block on it forever.
    auto ball = ball::ball_state(app);
    auto record = ball::lock_ball(*ball);
    // The defaults are stored as none, so that they follow the running version's list.
    if (is_default_list(change.actions)) {
      record->actions = std::nullopt;
    } else {
      record->actions = ball::ball_action_texts(change.actions);
    }
    record->badge = change.badge;
  }
  ball::save_ball_settings(app);
  ball::broadcast_ball_state(app);
  // Read back from the live record, so the answer is built from what was stored and not from the
  // request.
  return ball::read_ball_config(app);
}

void set_ball_allowed_job(const shell::App& app, std::vector<ball::BallAction> allowed) {
  {
    auto ball = ball::ball_state(app);
    auto record = ball::lock_ball(*ball);
    // An unset filter differs from every list, even an empty one, so the first call always stores
    // and broadcasts. A repeated list stops here without a broadcast.
    if (record->allowed == allowed) return;
    record->allowed = std::move(allowed);
  }
  // The filter is not among the saved settings, so nothing is written to the store.
  ball::broadcast_ball_state(app);
}

void set_ball_config_command(shell::Invocation& invocation) {
  spawn_command_task(invocation, [](const shell::Invocation& call) -> shell::Reply {
    const shell::CommandArgs args(call.args, call.command);
    auto actions = args.texts("actions");
    if (!actions) return std::unexpected(actions.error());
    auto badge = args.text("badge");
    if (!badge) return std::unexpected(badge.error());
    // Checked after the arguments are read but before their values are judged, so a window that is
    // not permitted learns nothing about which ids or badges are valid.
    if (auto allowed = main_thread::ensure_window_allowed(call.webview, main_thread::kMainWindows);
        !allowed)
      return std::unexpected(allowed.error());
    auto change = validate_ball_config(*actions, *badge);
    if (!change) return std::unexpected(change.error());
    // The validated change is moved into the closure, which then owns it wherever it runs. The
    // outer result carries a failure to run the job, since the job itself returns a plain
    // configuration.
    auto config =
        main_thread::run_on_main_thread(call.webview.app(), "set_ball_config",
                                        [change = *std::move(change)](const shell::App& app) {
                                          return set_ball_config_job(app, change);
                                        });
    if (!config) return std::unexpected(config.error());
    return ball::write_ball_config(*config);
  });
}

void set_ball_allowed_command(shell::Invocation& invocation) {
  spawn_command_task(invocation, [](const shell::Invocation& call) -> shell::Reply {
    auto actions = shell::CommandArgs(call.args, call.command).texts("actions");
    if (!actions) return std::unexpected(actions.error());
    if (auto allowed = main_thread::ensure_window_allowed(call.webview, main_thread::kMainWindows);
        !allowed)
      return std::unexpected(allowed.error());
    auto permitted = parse_allowed_actions(*actions);
    if (!permitted) return std::unexpected(permitted.error());
    // The closure's captured list is const inside the call, so the job receives a copy as its
    // by-value parameter.
    auto done = main_thread::run_on_main_thread(
        call.webview.app(), "set_ball_allowed",
        [list = *std::move(permitted)](const shell::App& app) { set_ball_allowed_job(app, list); });
    if (!done) return std::unexpected(done.error());
    // The job produces no value, so a successful call answers with the text null.
    return std::string("null");
  });
}

void set_ball_enabled_command(shell::Invocation& invocation) {
  spawn_command_task(invocation, [](const shell::Invocation& call) -> shell::Reply {
    auto enabled = shell::CommandArgs(call.args, call.command).boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    if (auto allowed = main_thread::ensure_window_allowed(call.webview, main_thread::kMainWindows);
        !allowed)
      return std::unexpected(allowed.error());
    // Called directly from the task, without the run_on_main_thread wrapper used by the other two
    // commands; its own error is passed on as the reply.
    auto reply = main_thread::set_ball_enabled_job(call.webview.app(), *enabled);
    if (!reply) return std::unexpected(reply.error());
    return write_ball_settings_reply(*reply);
  });
}

}  // namespace diver::commands
