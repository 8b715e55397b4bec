/*
 * Spells window modes for logs and files and reads them back; only exact lower-case file spellings
 * are accepted, any other text gives none.
 */
#include "mode/window_mode.h"

namespace diver::mode {

std::string_view window_mode_log_text(WindowMode mode) {
  return mode == WindowMode::App ? "App" : "Auth";
}

std::string_view window_mode_file_text(WindowMode mode) {
  return mode == WindowMode::App ? "app" : "auth";
}

std::optional<WindowMode> window_mode_from_text(std::string_view text) {
  if (text == "auth") return WindowMode::Auth;
  if (text == "app") return WindowMode::App;
  return std::nullopt;
}

}  // namespace diver::mode
