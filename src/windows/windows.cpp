#include "windows/windows.h"

namespace diver {

std::optional<shell::Window> show_main_window(const shell::App& app) {
  auto main = app.get_window(kMainWindowLabel);
  if (!main) return std::nullopt;
  // Refusals change nothing for the caller: the window is as far forward as it can get.
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
  return main;
}

}  // namespace diver
