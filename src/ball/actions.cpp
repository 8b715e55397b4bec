#include "ball/actions.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ball/state.h"

namespace diver::ball {

namespace {

constexpr std::array<std::string_view, kBallActionCount> kActionTexts = {
    "search", "new-message", "unread", "new-event", "new-task",      "new-ticket", "upload",
    "files",  "new-contact", "clock",  "new-post",  "notifications", "new-huddle", "dial",
};

bool contains(const std::vector<BallAction>& list, BallAction action) {
  return std::ranges::find(list, action) != list.end();
}

// Keeps, in order, what needs no permission or is permitted.
std::vector<BallAction> filter_allowed(const std::vector<BallAction>& ids,
                                       const std::vector<BallAction>& allowed) {
  std::vector<BallAction> kept;
  for (BallAction id : ids) {
    if (!is_gated(id) || contains(allowed, id)) kept.push_back(id);
  }
  return kept;
}

}  // namespace

const std::array<BallAction, kBallActionCount>& known_ball_actions() {
  static const auto known = [] {
    std::array<BallAction, kBallActionCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<BallAction>(i);
    return all;
  }();
  return known;
}

const std::array<BallAction, kMaxBallActions>& default_ball_actions() {
  static const auto defaults = [] {
    std::array<BallAction, kMaxBallActions> first{};
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<BallAction>(i);
    return first;
  }();
  return defaults;
}

std::string_view ball_action_text(BallAction action) {
  return kActionTexts.at(static_cast<std::size_t>(action));
}

std::optional<BallAction> ball_action_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kActionTexts.size(); ++i) {
    if (kActionTexts[i] == text) return static_cast<BallAction>(i);
  }
  return std::nullopt;
}

bool is_gated(BallAction action) {
  return (kGatedActionMask >> static_cast<std::uint32_t>(action)) & 1U;
}

std::vector<BallAction> parse_configured_actions(
    const std::optional<std::vector<std::string>>& texts) {
  const auto& defaults = default_ball_actions();
  std::vector<BallAction> ids;
  if (texts) {
    for (const auto& text : *texts) {
      auto id = ball_action_from_text(text);
      if (id && !contains(ids, *id)) ids.push_back(*id);
    }
  }
  if (ids.empty()) return {defaults.begin(), defaults.end()};
  if (ids.size() > kMaxBallActions) ids.resize(kMaxBallActions);
  return ids;
}

std::vector<BallAction> effective_ball_actions(
    const std::optional<std::vector<std::string>>& texts,
    const std::optional<std::vector<BallAction>>& allowed) {
  auto ids = parse_configured_actions(texts);
  if (!allowed) return ids;
  auto kept = filter_allowed(ids, *allowed);
  if (!kept.empty()) return kept;
  const auto& defaults = default_ball_actions();
  return filter_allowed({defaults.begin(), defaults.end()}, *allowed);
}

std::vector<std::string> ball_action_texts(const std::vector<BallAction>& actions) {
  std::vector<std::string> texts;
  texts.reserve(actions.size());
  for (BallAction action : actions) texts.emplace_back(ball_action_text(action));
  return texts;
}

BallConfig make_ball_config(const std::optional<std::vector<std::string>>& actions,
                            store::BadgeMode badge) {
  return BallConfig{.actions = parse_configured_actions(actions), .badge = badge};
}

std::string write_ball_config(const BallConfig& config) {
  const auto& known = known_ball_actions();
  const auto& defaults = default_ball_actions();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["actions"] = ball_action_texts(config.actions);
  out["badge"] = write_badge_field(config.badge);
  out["known"] = ball_action_texts({known.begin(), known.end()});
  out["defaults"] = ball_action_texts({defaults.begin(), defaults.end()});
  out["maxActions"] = kMaxBallActions;
  return out.dump();
}

}  // namespace diver::ball
