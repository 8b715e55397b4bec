/*
 * Checks the window guard in two halves, both called directly with no app running. One half
 * decides whether a window's label is in a list of permitted labels; the other finds the list that
 * belongs to a plugin and command, or none. The last test feeds the second half from the command
 * lists of the permission tables, so a files or zuvevu command added there without a guard entry
 * fails here.
 */
#include "main_thread/window_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "context/permissions.h"

namespace diver {
namespace {

// The refused rows are near misses: another case, a trailing space, a prefix in either direction,
// an empty label. The last one is five bytes long, so a comparison that stopped at the NUL would
// wrongly take it for "main".
TEST(EnsureLabelAllowed, AcceptsOnlyByteEqualLabels) {
  const struct {
    std::string_view label;
    std::vector<std::string_view> allowed;
    bool ok;
  } cases[] = {
      {"main", {"main"}, true},
      {"ball-menu", {"main", "ball", "ball-menu"}, true},
      {"ball", {"main", "ball", "ball-menu"}, true},
      {"Main", {"main"}, false},
      {"main ", {"main"}, false},
      {"mai", {"main"}, false},
      {"ball", {"ball-menu"}, false},
      {"ball-menu", {"ball"}, false},
      {"", {"main"}, false},
      {std::string_view("main\0", 5), {"main"}, false},
  };
  for (const auto& c : cases) {
    const auto result = main_thread::ensure_label_allowed(c.label, c.allowed);
    EXPECT_EQ(result.has_value(), c.ok) << c.label;
    if (!result) {
      // The label is copied by its length, so for the five-byte row the expected text ends in a
      // NUL as well.
      EXPECT_EQ(result.error(), "not available in window " + std::string(c.label));
    }
  }
}

// Turns the guard's answer into a vector that can be compared. No list and an empty list both come
// out empty, so callers that must tell them apart test has_value first.
std::vector<std::string_view> labels(std::optional<std::span<const std::string_view>> windows) {
  if (!windows) return {};
  return {windows->begin(), windows->end()};
}

TEST(GuardWindows, NamesTheWindowsOfEachCommand) {
  using L = std::vector<std::string_view>;
  const L main = {"main"};
  const L ball_both = {"ball", "ball-menu"};
  const struct {
    std::string_view plugin;
    std::string_view command;
    std::optional<L> windows;
  } cases[] = {
      {"desktop", "ball_config", main},
      {"desktop", "ball_settings", main},
      {"desktop", "media_capabilities", main},
      {"desktop", "notify_message", main},
      {"desktop", "minimize_to_ball", main},
      {"desktop", "set_notification_badge", main},
      {"desktop", "set_ball_allowed", main},
      {"desktop", "set_ball_config", main},
      {"desktop", "set_ball_enabled", main},
      {"desktop", "window_mode", main},
      {"desktop", "set_unread_badge", main},
      {"desktop", "portal_connect", main},
      {"desktop", "open_files", L{"main", "ball", "ball-menu"}},
      {"desktop", "ball_ready", ball_both},
      {"desktop", "ball_open_main", ball_both},
      {"desktop", "ball_action", ball_both},
      {"desktop", "ball_toggle_menu", ball_both},
      {"desktop", "ball_context_menu", L{"ball"}},
      {"desktop", "ball_drag_start", L{"ball"}},
      {"desktop", "ball_drag_move", L{"ball"}},
      {"desktop", "ball_drag_end", L{"ball"}},
      {"desktop", "ball_menu_hidden", L{"ball-menu"}},
      {"desktop", "info", std::nullopt},
      {"bridge", "modules", std::nullopt},
      {"updates", "update_state", L{"update"}},
      {"updates", "update_install", L{"update"}},
      {"updates", "update_dismiss", L{"update"}},
      {"files", "read_file_bytes", L{"files"}},
      {"zuvevu", "zuvevu_sign_in", L{"files"}},
      {"desktop", "no_such_command", std::nullopt},
      {"files", "no_such_command", std::nullopt},
      {"zuvevu", "no_such_command", std::nullopt},
      {"updates", "no_such_command", std::nullopt},
      {"event", "listen", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto windows = main_thread::guard_windows(c.plugin, c.command);
    // Presence is compared before content because labels() would hide a missing list.
    EXPECT_EQ(windows.has_value(), c.windows.has_value()) << c.plugin << " " << c.command;
    if (windows && c.windows) {
      // Vectors compare in order, so a list with the same windows in another order fails.
      EXPECT_EQ(labels(windows), *c.windows) << c.command;
    }
  }
}

TEST(GuardWindows, EveryFilesAndZuvevuCommandServesTheFileManager) {
  for (const auto& commands : {context::files_commands(), context::zuvevu_commands()}) {
    for (std::string_view command : commands) {
      // The plugin follows from the name alone: zuvevu_sign_in is looked up under zuvevu,
      // read_file_bytes under files.
      const auto plugin = command.starts_with("zuvevu_") ? "zuvevu" : "files";
      // A command without a guard entry yields an empty vector here and fails.
      EXPECT_EQ(labels(main_thread::guard_windows(plugin, command)),
                std::vector<std::string_view>{"files"})
          << command;
    }
  }
}

}  // namespace
}  // namespace diver
