// The mark the unread badge puts on the main window's icon: a brown dot in a white ring that
// fades out at its rim. It never shows the number; the ball's page does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace diver::badge {

inline constexpr std::uint32_t kBadgeOverlaySize = 32;
inline constexpr std::size_t kBadgeOverlayBytes = kBadgeOverlaySize * kBadgeOverlaySize * 4;

// 32 × 32 RGBA, rows top to bottom. Pure.
std::array<std::uint8_t, kBadgeOverlayBytes> render_badge_overlay();

// RGBA bytes of `width` × `height` pixels as a window icon; fails when they do not fill it
// exactly. Pure.
[[nodiscard]] std::expected<shell::IconImage, std::string> make_window_icon(
    const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height);

}  // namespace diver::badge
