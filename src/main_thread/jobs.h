// Window work other subsystems post to the main thread: hiding the main window to the ball,
// switching the ball, opening a portal page in the main window, closing the calling window.
// Each posts a labelled job and waits for it; call them from a worker.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "main_thread/main_thread.h"
#include "shell/app.h"

namespace diver::main_thread {

// The answer of `set_ball_enabled` and `ball_settings`.
struct BallSettingsReply {
  bool enabled = false;
  std::optional<std::string> shortcut;  // the registered shortcut's display text
  bool operator==(const BallSettingsReply&) const = default;
};

// Job "minimize_to_ball".
std::expected<Unit, std::string> minimize_to_ball_job(const shell::App& app);

// Job "set_ball_enabled": switches the ball and answers the setting and the shortcut's label.
std::expected<BallSettingsReply, std::string> set_ball_enabled_job(const shell::App& app,
                                                                   bool enabled);

// Job "zuvevu_open_in_portal": true when the portal page in `main` was asked to open `url`.
std::expected<bool, std::string> open_portal_page_in_main_window(const shell::App& app,
                                                                 std::string url,
                                                                 nlohmann::json descriptor);

// The script that offers `descriptor` to the page's hook and else loads `url`. Pure.
std::string open_portal_page_script(const nlohmann::json& descriptor, const std::string& url);

// Job "update_dismiss": closes the window of the calling page as its close button would. The
// error is the dispatch's or the shell's text.
std::expected<void, std::string> close_calling_window_job(const shell::Webview& caller);

}  // namespace diver::main_thread
