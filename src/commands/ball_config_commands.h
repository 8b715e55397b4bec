// The portal page's commands for the floating ball's configuration: `set_ball_config` (quick
// actions and badge mode), `set_ball_allowed` (the actions the portal permits) and
// `set_ball_enabled` (ball on or off). Window `main` only. `ball_config` is answered inline.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ball/actions.h"
#include "shell/app.h"
#include "store/ball_types.h"

namespace diver::commands {

// More ids than this in one call are refused before any is looked at.
inline constexpr std::size_t kMaxBallIdsPerCall = 64;

// A validated `set_ball_config`: distinct actions in order of first occurrence.
struct BallConfigChange {
  std::vector<ball::BallAction> actions;
  store::BadgeMode badge = store::BadgeMode::Messages;
  bool operator==(const BallConfigChange&) const = default;
};

// The checks of `set_ball_config` in their order; the first failing one decides. Pure.
[[nodiscard]] std::expected<BallConfigChange, std::string> validate_ball_config(
    const std::vector<std::string>& actions, std::string_view badge);

// The portal's permission list: unknown ids ignored, repeats dropped; "too many ids" over 64.
// Pure.
[[nodiscard]] std::expected<std::vector<ball::BallAction>, std::string> parse_allowed_actions(
    const std::vector<std::string>& actions);

// Main-thread work. Stores the change (the default list as none), saves, broadcasts, and
// answers the configuration as it now reads.
ball::BallConfig set_ball_config_job(const shell::App& app, const BallConfigChange& change);
// Stores the permission list and broadcasts, unless it equals the stored one.
void set_ball_allowed_job(const shell::App& app, std::vector<ball::BallAction> allowed);

void set_ball_config_command(shell::Invocation& invocation);
void set_ball_allowed_command(shell::Invocation& invocation);
void set_ball_enabled_command(shell::Invocation& invocation);

}  // namespace diver::commands
