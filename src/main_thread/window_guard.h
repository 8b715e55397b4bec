// The per-command window guard: each own command accepts calls only from the windows it serves.
// It runs first in a command body, behind and independent of the permission tables.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace diver::shell {
class Webview;
}

namespace diver::main_thread {

inline constexpr std::array<std::string_view, 1> kFilesWindows = {"files"};
inline constexpr std::array<std::string_view, 1> kUpdateWindows = {"update"};
inline constexpr std::array<std::string_view, 1> kMainWindows = {"main"};
inline constexpr std::array<std::string_view, 3> kOpenFilesWindows = {"main", "ball", "ball-menu"};
inline constexpr std::array<std::string_view, 2> kBallWindows = {"ball", "ball-menu"};
inline constexpr std::array<std::string_view, 1> kBallOnly = {"ball"};
inline constexpr std::array<std::string_view, 1> kBallMenuOnly = {"ball-menu"};

// Success when `label` equals one of `allowed` byte for byte (no case folding, no trimming);
// otherwise "not available in window <label>".
[[nodiscard]] std::expected<void, std::string> ensure_label_allowed(
    std::string_view label, std::span<const std::string_view> allowed);

// The guard as command bodies call it, on the calling page's window label.
[[nodiscard]] std::expected<void, std::string> ensure_window_allowed(
    const shell::Webview& webview, std::span<const std::string_view> allowed);

// The windows an own command accepts; none for commands without a guard (`info`, `modules`) and
// for names no own plugin offers.
std::optional<std::span<const std::string_view>> guard_windows(std::string_view plugin,
                                                               std::string_view command);

}  // namespace diver::main_thread
