// System-wide keyboard shortcuts: a text such as "Control+Alt+Space" (modifier names and one
// key, joined by "+") parsed, then registered with a handler that runs on the main thread.
//
// The X11 backend uses keybinder, which needs GTK to be initialised: it is only picked when the
// GTK backend has opened an X11 display. Anywhere else (the fake backend, tests) the fake
// stands in.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace diver::platform {

struct Shortcut {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // the X key name: "space", "a", "F5", "Page_Up"
  bool operator==(const Shortcut&) const = default;
};

// Modifier words (any letter case): ctrl, control; alt, option; shift; super, meta, cmd,
// command. Keys: space, a letter (or KeyA), a digit (or Digit1), F1…F24, Enter, Escape, Tab,
// Backspace, Delete, Insert, Home, End, PageUp, PageDown and the arrows (ArrowUp or Up). Exactly
// one key. Pure.
[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The GTK accelerator form keybinder takes: "<Control><Alt>space". Pure.
std::string accelerator_text(const Shortcut& shortcut);

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  // Registers `shortcut` for the life of the process; `pressed` runs on the main thread on
  // every press. Fails with the facility's text when the combination cannot be taken. Main
  // thread only.
  [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(
      const Shortcut& shortcut, std::function<void()> pressed) = 0;
};

// The keybinder facility when the GTK backend runs on X11, else the fake.
std::unique_ptr<GlobalShortcut> make_global_shortcut();

}  // namespace diver::platform
