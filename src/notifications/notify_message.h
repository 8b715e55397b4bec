// The `desktop` command `notify_message`: the portal page in window `main` asks for a system
// notification. The texts are checked and cleaned on a worker; on the main thread the job
// skips it while the user looks at the main window, applies the rate limits and shows it.
// Shown, skipped and dropped notifications all answer null.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "logging/targets.h"
#include "shell/app.h"

namespace diver::notifications {

using log::kNotificationsTarget;

// The command body for the desktop dispatcher: arguments `title`, `body`, `tag` (all texts).
void notify_message_command(shell::Invocation& invocation);

// The main-thread work, given the cleaned title and body and the tag as received. Fails only
// when the facility could not show a notification that was let through.
[[nodiscard]] std::expected<void, std::string> notify_message_job(const shell::App& app,
                                                                  const std::string& title,
                                                                  const std::string& body,
                                                                  const std::string& tag);

// True when window `main` is focused, not minimized and visible (an unanswered query counts as
// not focused, not minimized, visible); false without it. Main thread.
bool main_window_in_front(const shell::App& app);

}  // namespace diver::notifications
