/*
 * Carries a notification request through two stages. The reply function reads the arguments,
 * checks the calling window and cleans the texts, then hands the job to the main thread and waits
 * for its result. The job decides whether to stay silent or show the notification, and only a
 * failure to show it comes back as an error from there.
 */
#include "notifications/notify_message.h"

#include "commands/command_task.h"
#include "logging/log.h"
#include "main_thread/main_thread.h"
#include "main_thread/window_guard.h"
#include "notifications/notification_clicks.h"
#include "notifications/notification_rate.h"
#include "notifications/notification_text.h"
#include "notifications/notifications.h"
#include "shell/command_args.h"
#include "windows/windows.h"

namespace diver::notifications {

namespace {

constexpr std::string_view kLabel = "notify_message";

struct Request {
  std::string title;
  std::string body;
  std::string tag;
};

// Stops at the first argument that cannot be read, in the order title, body, tag, and passes its
// error on.
std::expected<Request, std::string> read_request(const shell::Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  auto title = args.text("title");
  if (!title) return std::unexpected(title.error());
  auto body = args.text("body");
  if (!body) return std::unexpected(body.error());
  auto tag = args.text("tag");
  if (!tag) return std::unexpected(tag.error());
  return Request{std::move(*title), std::move(*body), std::move(*tag)};
}

shell::Reply notify_message_reply(const shell::Invocation& invocation) {
  auto request = read_request(invocation);
  if (!request) return std::unexpected(request.error());
  if (auto allowed =
          main_thread::ensure_window_allowed(invocation.webview, main_thread::kMainWindows);
      !allowed)
    return std::unexpected(allowed.error());
  auto clean = check_notification(request->title, request->body, request->tag);
  if (!clean) {
    // Logs the lengths of the received texts, not their content; the reason goes both to the log
    // and to the caller.
    log::warn(kNotificationsTarget,
              "[desktop] notify_message rejected ({}): title {} chars, body {} chars, tag {} chars",
              clean.error(), count_chars(request->title), count_chars(request->body),
              count_chars(request->tag));
    return std::unexpected(clean.error());
  }
  // The closure owns its strings: the cleaned title and body are moved in, while the tag is copied
  // as received because checking does not change it.
  auto done = main_thread::run_on_main_thread(
      invocation.webview.app(), kLabel,
      [title = std::move(clean->title), body = std::move(clean->body), tag = request->tag](
          const shell::App& on_main) { return notify_message_job(on_main, title, body, tag); });
  // Two layers can fail: the outer result tells whether the job could be run on the main thread,
  // the inner one what the job itself answered.
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(done->error());
  return std::string("null");
}

}  // namespace

bool main_window_in_front(const shell::App& app) {
  auto main = app.get_window(windows::kMainWindowLabel);
  if (!main) return false;
  // The fallbacks leave the decision to focus. Without an answer about focus the window does not
  // count as in front, so the notification goes on; without answers to the other two, a focused
  // window still counts.
  const bool focused = main->is_focused().value_or(false);
  const bool minimized = main->is_minimized().value_or(false);
  const bool visible = main->is_visible().value_or(true);
  return focused && !minimized && visible;
}

std::expected<void, std::string> notify_message_job(const shell::App& app, const std::string& title,
                                                    const std::string& body,
                                                    const std::string& tag) {
  // Comes before the rate check, which records what it allows, so a notification skipped here uses
  // up none of the allowance.
  if (main_window_in_front(app)) {
    log::debug(kNotificationsTarget,
               "[desktop] notification for {} skipped: the main window is in front", tag);
    return {};
  }
  const NotifyDecision decision = check_notify_rate(*app.state<Notifications>(), tag, app.clock());
  if (decision != NotifyDecision::Allowed) {
    log::info(kNotificationsTarget, "[desktop] notification for {} dropped: {}", tag,
              notify_decision_text(decision));
    return {};
  }
  if (auto shown = notification_facility(app).show(title, body); !shown) {
    log::warn(kNotificationsTarget, "[desktop] notification for {} could not be shown: {}", tag,
              shown.error());
    return std::unexpected("could not show the notification: " + shown.error());
  }
  log::info(kNotificationsTarget,
            "[desktop] notification shown: tag {}, title {} chars, body {} chars", tag,
            count_chars(title), count_chars(body));
  return {};
}

void notify_message_command(shell::Invocation& invocation) {
  commands::spawn_command_task(invocation, notify_message_reply);
}

}  // namespace diver::notifications
