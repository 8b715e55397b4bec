// The `desktop` commands `set_unread_badge` and `set_notification_badge`: the portal page in
// window `main` reports its two unread counts. Both land in the ball's state (its page shows
// the number); the unread count also marks the main window's icon while it is above zero.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "logging/targets.h"
#include "shell/app.h"

namespace diver::badge {

using log::kBadgeTarget;

// The argument `count`: an unsigned 32-bit integer, else the command channel's argument error.
[[nodiscard]] std::expected<std::uint32_t, std::string> read_badge_count(const nlohmann::json& args,
                                                                         std::string_view command);

// Command bodies for the desktop dispatcher.
void set_unread_badge_command(shell::Invocation& invocation);
void set_notification_badge_command(shell::Invocation& invocation);

// The main-thread work. The icon's mark changes only when the count differs from the last one
// handed to it; the ball's count is broadcast only when it changed.
void set_unread_badge_job(const shell::App& app, std::uint32_t count);
void set_notification_badge_job(const shell::App& app, std::uint32_t count);

}  // namespace diver::badge
