// The catalogue of the ball's quick actions, the configured list as the ring shows it, and the
// configuration record the portal page reads and writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ball_types.h"

namespace diver::ball {

enum class BallAction : std::uint8_t {
  Search = 0,
  NewMessage = 1,
  Unread = 2,
  NewEvent = 3,
  NewTask = 4,
  NewTicket = 5,
  Upload = 6,
  Files = 7,
  NewContact = 8,
  Clock = 9,
  NewPost = 10,
  Notifications = 11,
  NewHuddle = 12,
  Dial = 13,
};

inline constexpr std::size_t kBallActionCount = 14;
inline constexpr std::size_t kMaxBallActions = 8;
// Bit n set: action n needs the portal's permission once it sent a list.
inline constexpr std::uint32_t kGatedActionMask = 0x377E;

// Every action in catalogue order.
const std::array<BallAction, kBallActionCount>& known_ball_actions();
// The first eight of the catalogue.
const std::array<BallAction, kMaxBallActions>& default_ball_actions();

std::string_view ball_action_text(BallAction action);
// Exact, case-sensitive; none for any other text.
std::optional<BallAction> ball_action_from_text(std::string_view text);
bool is_gated(BallAction action);

// The stored texts as actions: unknown texts and repeats dropped, at most eight, the defaults
// when nothing is left. Never empty.
std::vector<BallAction> parse_configured_actions(
    const std::optional<std::vector<std::string>>& texts);

// What the ring shows: the configured actions, filtered by the portal's permission once it
// sent one; the defaults filtered the same way when nothing of the list is left.
std::vector<BallAction> effective_ball_actions(
    const std::optional<std::vector<std::string>>& texts,
    const std::optional<std::vector<BallAction>>& allowed);

std::vector<std::string> ball_action_texts(const std::vector<BallAction>& actions);

struct BallConfig {
  std::vector<BallAction> actions;
  store::BadgeMode badge = store::BadgeMode::Messages;
  bool operator==(const BallConfig&) const = default;
};

BallConfig make_ball_config(const std::optional<std::vector<std::string>>& actions,
                            store::BadgeMode badge);

// {"actions", "badge", "known", "defaults", "maxActions"}, compact.
std::string write_ball_config(const BallConfig& config);

}  // namespace diver::ball
