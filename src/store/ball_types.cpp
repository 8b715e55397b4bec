/*
 * Converts badge modes and ball edges to their texts and back. The enum's number is the index into
 * the text table, so table and enum must keep the same order: "right" is found at index 1, which
 * is BallEdge::Right. Going to text, `at` throws for a value outside the table; going back, an
 * unknown text gives none.
 */
#include "store/ball_types.h"

#include <array>

namespace diver::store {

namespace {
constexpr std::array<std::string_view, 4> kBadgeTexts = {"messages", "notifications", "both",
                                                         "none"};
constexpr std::array<std::string_view, 4> kEdgeTexts = {"left", "right", "top", "bottom"};
}  // namespace

std::string_view badge_mode_text(BadgeMode mode) {
  return kBadgeTexts.at(static_cast<std::size_t>(mode));
}

std::optional<BadgeMode> badge_mode_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kBadgeTexts.size(); ++i) {
    if (kBadgeTexts[i] == text) return static_cast<BadgeMode>(i);
  }
  return std::nullopt;
}

std::string_view ball_edge_text(BallEdge edge) {
  return kEdgeTexts.at(static_cast<std::size_t>(edge));
}

std::optional<BallEdge> ball_edge_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kEdgeTexts.size(); ++i) {
    if (kEdgeTexts[i] == text) return static_cast<BallEdge>(i);
  }
  return std::nullopt;
}

}  // namespace diver::store
