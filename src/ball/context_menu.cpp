#include "ball/context_menu.h"

#include "ball/command_task.h"
#include "ball/state.h"
#include "main_thread/window_guard.h"
#include "windows/windows.h"

namespace diver::ball {

namespace {

shell::MenuItem item(std::string id, std::string text) {
  return shell::MenuItem{.id = std::move(id), .text = std::move(text)};
}

shell::MenuItem check_item(std::string id, std::string text, bool checked) {
  return shell::MenuItem{.id = std::move(id),
                         .text = std::move(text),
                         .kind = shell::MenuItem::Kind::Check,
                         .checked = checked};
}

shell::MenuItem separator() { return shell::MenuItem{.kind = shell::MenuItem::Kind::Separator}; }

}  // namespace

shell::Menu build_ball_context_menu(bool always_on_top, bool peek) {
  return shell::Menu{{
      item("ball-open-main", "Hauptfenster öffnen"),
      item("ball-customize", "Schnellaktionen anpassen \u2026"),
      separator(),
      check_item("ball-always-on-top", "Immer im Vordergrund", always_on_top),
      check_item("ball-peek", "Am Rand einklappen", peek),
      separator(),
      item("ball-disable", "Ball ausschalten"),
      item("ball-quit", "Diver beenden"),
  }};
}

std::expected<void, std::string> ball_context_menu_job(const shell::App& app) {
  auto window = app.get_window(windows::kBallWindowLabel);
  if (!window) return {};
  bool always_on_top = false;
  bool peek = false;
  {
    auto record = lock_ball(*ball_state(app));
    always_on_top = record->always_on_top;
    peek = record->peek;
  }
  // No position: the menu opens at the pointer.
  return window->popup_menu(build_ball_context_menu(always_on_top, peek), std::nullopt);
}

void ball_context_menu_command(shell::Invocation& invocation) {
  spawn_ball_command(
      invocation, main_thread::kBallOnly,
      [](const shell::App& app, const shell::Webview&) -> std::expected<void, std::string> {
        auto done = main_thread::run_on_main_thread_untimed(app, "ball_context_menu",
                                                            ball_context_menu_job);
        if (!done) return std::unexpected(done.error());
        return *done;
      });
}

}  // namespace diver::ball
