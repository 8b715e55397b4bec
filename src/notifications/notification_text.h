// The checks and cleaning a portal notification's texts go through before it may be shown.
// Lengths are counted in characters (Unicode scalar values), not bytes. Pure.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace diver::notifications {

inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::size_t kMaxBodyChars = 300;
inline constexpr std::size_t kMaxTagChars = 80;

// The characters of a UTF-8 text; a byte that starts no valid sequence counts as one.
std::size_t count_chars(std::string_view text);

// No blank at either end; every run of white space between visible characters becomes one
// blank; other control characters vanish.
std::string normalize_notification_text(std::string_view text);

// Each line cleaned on its own, empty lines dropped, the rest joined by line feeds.
std::string clean_notification_body(std::string_view body);

struct CleanNotification {
  std::string title;
  std::string body;
  bool operator==(const CleanNotification&) const = default;
};

// The cleaned title and body, or the reason the notification is refused: "title is too long",
// "body is too long", "invalid tag" or "title is empty", checked in that order. An empty tag
// and an empty cleaned body pass.
[[nodiscard]] std::expected<CleanNotification, std::string> check_notification(
    std::string_view title, std::string_view body, std::string_view tag);

}  // namespace diver::notifications
