/*
 * Answers the small commands directly on the dispatcher's thread, by reading state and writing
 * JSON text. Apart from `info`, which replies to whichever window asks, each command first checks
 * the calling window and rejects the call with the guard's text. The replies are partly assembled
 * by hand from string pieces, so each variable text has to pass through the JSON library's dump to
 * arrive quoted and escaped.
 */
#include "commands/inline_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ball/state.h"
#include "context/app_config.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "shortcut/active_shortcut.h"
#include "windows/windows.h"

namespace diver::commands {

namespace {

// The platform this build reports to its pages and the portal.
constexpr std::string_view kPlatform = "linux";

// The optional parts are added only when they are not empty, the pre-release before the build.
// Version 1.2.3 with pre-release "beta.1" and build "5" becomes "1.2.3-beta.1+5", and without both
// it stays "1.2.3".
std::string version_text(const context::SemanticVersion& v) {
  std::string text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// The result is a complete JSON value, so callers splice it in without quotes of their own; a
// missing text becomes the bare word null.
std::string json_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text).dump() : std::string("null");
}

}  // namespace

// The comma goes before each element but the first, so no trailing one can appear. "a" and "b"
// append ["a","b"], an empty list appends [].
void write_json_string_array(const std::vector<std::string>& texts, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += nlohmann::json(texts[i]).dump();
  }
  out += ']';
}

std::string write_ball_settings_reply(const main_thread::BallSettingsReply& reply) {
  // Doubled braces are fmt's escape for literal ones. Enabled without a shortcut gives
  // {"enabled":true,"shortcut":null}.
  return fmt::format(R"({{"enabled":{},"shortcut":{}}})", reply.enabled ? "true" : "false",
                     json_text_or_null(reply.shortcut));
}

void info_command(shell::Invocation& invocation) {
  // Built on the first call and reused afterwards, as the package version can't change while the
  // program runs.
  static const std::string version = version_text(context::build_package_info().version);
  const shell::App app = invocation.webview.app();
  std::string out = "{";
  // This piece ends in a comma because "modules" always follows; a change to the last key has to
  // keep the two in step.
  out += fmt::format(R"("version":{},"platform":{},"portal":{},"window":{},"shortcut":{},)",
                     nlohmann::json(version).dump(), nlohmann::json(kPlatform).dump(),
                     nlohmann::json(context::portal_origin_text()).dump(),
                     nlohmann::json(invocation.webview.label()).dump(),
                     json_text_or_null(shortcut::read_active_shortcut(app)));
  out += R"("modules":)";
  write_json_string_array({}, out);
  out += '}';
  invocation.responder.resolve_json_text(std::move(out));
}

void ball_ready_command(shell::Invocation& invocation) {
  // The argument is read before the window is checked, so a bad `reducedMotion` is what gets
  // reported even to a window that may not call this.
  auto reduced_motion =
      shell::CommandArgs(invocation.args, invocation.command).boolean("reducedMotion");
  if (!reduced_motion) return invocation.responder.reject(reduced_motion.error());
  if (auto allowed =
          main_thread::ensure_window_allowed(invocation.webview, main_thread::kBallWindows);
      !allowed)
    return invocation.responder.reject(allowed.error());
  const shell::App app = invocation.webview.app();
  auto ball = ball::ball_state(app);
  // The temporary from lock_ball ends with this statement, before the snapshot below is handed the
  // same ball. Storing first also lets the reply be taken after the new value is in place.
  ball::lock_ball(*ball)->reduced_motion = *reduced_motion;
  invocation.responder.resolve(ball::write_ball_state(ball::ball_state_snapshot(app, *ball)));
}

void media_capabilities_command(shell::Invocation& invocation) {
  if (auto allowed =
          main_thread::ensure_window_allowed(invocation.webview, main_thread::kMainWindows);
      !allowed)
    return invocation.responder.reject(allowed.error());
  invocation.responder.resolve_json_text(R"({"microphone":true,"camera":true,"geolocation":true})");
}

void ball_settings_command(shell::Invocation& invocation) {
  if (auto allowed =
          main_thread::ensure_window_allowed(invocation.webview, main_thread::kMainWindows);
      !allowed)
    return invocation.responder.reject(allowed.error());
  const shell::App app = invocation.webview.app();
  main_thread::BallSettingsReply reply{.enabled = windows::is_ball_enabled(app),
                                       .shortcut = shortcut::read_active_shortcut(app)};
  invocation.responder.resolve_json_text(write_ball_settings_reply(reply));
}

void ball_config_command(shell::Invocation& invocation) {
  if (auto allowed =
          main_thread::ensure_window_allowed(invocation.webview, main_thread::kMainWindows);
      !allowed)
    return invocation.responder.reject(allowed.error());
  invocation.responder.resolve_json_text(
      ball::write_ball_config(ball::read_ball_config(invocation.webview.app())));
}

}  // namespace diver::commands
