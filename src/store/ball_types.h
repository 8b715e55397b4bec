// The floating ball's persisted value types: badge mode and docked edge, and their texts as the
// settings file, the commands and the ball pages write them.
#pragma once

#include <optional>
#include <string_view>

namespace diver::store {

// Which count the ball's badge shows.
enum class BadgeMode { Messages = 0, Notifications = 1, Both = 2, None = 3 };

// The screen edge the ball is docked at.
enum class BallEdge { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// "messages", "notifications", "both", "none".
std::string_view badge_mode_text(BadgeMode mode);
// Exact, case-sensitive; none for any other text.
std::optional<BadgeMode> badge_mode_from_text(std::string_view text);

// "left", "right", "top", "bottom".
std::string_view ball_edge_text(BallEdge edge);
std::optional<BallEdge> ball_edge_from_text(std::string_view text);

}  // namespace diver::store
