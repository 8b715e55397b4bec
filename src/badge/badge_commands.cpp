#include "badge/badge_commands.h"

#include <algorithm>

#include "badge/badge.h"
#include "badge/badge_overlay.h"
#include "ball/badge_counts.h"
#include "commands/command_task.h"
#include "logging/log.h"
#include "main_thread/main_thread.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "windows/windows.h"

namespace diver::badge {

namespace {

void mark_main_window_icon(const shell::App& app, std::uint32_t count) {
  if (!app.get_window(windows::kMainWindowLabel)) return;
  std::optional<shell::IconImage> overlay;
  if (count > 0) {
    const auto pixels = render_badge_overlay();
    auto icon =
        make_window_icon(pixels.data(), pixels.size(), kBadgeOverlaySize, kBadgeOverlaySize);
    if (!icon) {
      log::warn(kBadgeTarget, "[desktop] badge update failed: {}", icon.error());
      return;
    }
    overlay = std::move(*icon);
  }
  // The job runs on the main thread, so the request is carried out at once.
  if (auto set = app.backend().set_overlay_icon(windows::kMainWindowLabel, overlay); !set)
    log::warn(kBadgeTarget, "[desktop] badge update failed: {}", set.error());
}

template <class Job>
void run_badge_command(shell::Invocation& invocation, std::string_view label, Job job) {
  auto count = read_badge_count(invocation.args, invocation.command);
  if (!count) return invocation.responder.reject(count.error());
  const std::uint32_t capped = std::min(*count, ball::kMaxBadgeCount);
  commands::spawn_command_task(
      invocation, [label, capped, job](const shell::Invocation& call) -> shell::Reply {
        if (auto allowed =
                main_thread::ensure_window_allowed(call.webview, main_thread::kMainWindows);
            !allowed)
          return std::unexpected(allowed.error());
        auto done = main_thread::run_on_main_thread(
            call.webview.app(), label,
            [capped, job](const shell::App& on_main) { job(on_main, capped); });
        if (!done) return std::unexpected(done.error());
        return std::string("null");
      });
}

}  // namespace

std::expected<std::uint32_t, std::string> read_badge_count(const nlohmann::json& args,
                                                           std::string_view command) {
  return shell::CommandArgs(args, command).uint32("count");
}

void set_unread_badge_job(const shell::App& app, std::uint32_t count) {
  count = std::min(count, ball::kMaxBadgeCount);
  bool changed = true;
  if (auto badge = app.try_state<Badge>()) {
    std::lock_guard lock(badge->mutex);
    // Stored before the mark is tried: a mark that fails is not tried again for this count.
    changed = badge->last_applied != count;
    badge->last_applied = count;
  }
  if (changed) mark_main_window_icon(app, count);
  ball::store_ball_count(app, ball::BallCount::Unread, count);
}

void set_notification_badge_job(const shell::App& app, std::uint32_t count) {
  ball::store_ball_count(app, ball::BallCount::Notifications,
                         std::min(count, ball::kMaxBadgeCount));
}

void set_unread_badge_command(shell::Invocation& invocation) {
  run_badge_command(invocation, "set_unread_badge", set_unread_badge_job);
}

void set_notification_badge_command(shell::Invocation& invocation) {
  run_badge_command(invocation, "set_notification_badge", set_notification_badge_job);
}

}  // namespace diver::badge
