/*
 * Picks the shortcut that opens the way to the ball: it builds a candidate list from the stored
 * setting and the fallbacks, then tries each in turn until one is registered. The label of the
 * winner goes into the shared state that `read_active_shortcut` reads; if all fail, that state is
 * left untouched.
 */
#include "shortcut/ball_shortcut.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "shortcut/active_shortcut.h"
#include "shortcut/shortcut_label.h"
#include "store/store.h"

namespace diver::shortcut {

namespace {
using log::kShortcutTarget;
}  // namespace

std::vector<std::string> ball_shortcut_candidates(const std::optional<std::string>& stored) {
  std::vector<std::string> candidates;
  if (stored) candidates.push_back(*stored);
  candidates.emplace_back("Control+Alt+Space");
  candidates.emplace_back("Control+Alt+Shift+Space");
  return candidates;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void register_ball_shortcut(const shell::App& app, platform::GlobalShortcut& facility,
                            std::function<void()> pressed) {
  const auto stored = store::read_store(*store::store_state(app)).ball_shortcut;
  for (const auto& candidate : ball_shortcut_candidates(stored)) {
    auto parsed = platform::parse_shortcut(candidate);
    if (!parsed) {
      // The stored setting can be any text, so it is quoted here to keep a line break in it from
      // splitting the log line.
      log::warn(kShortcutTarget, "[desktop] ignoring invalid shortcut {}", debug_quoted(candidate));
      continue;
    }
    // `pressed` is passed as a copy, because a refused candidate must leave it intact for the next
    // one.
    if (auto registered = facility.register_shortcut(*parsed, pressed); !registered) {
      log::warn(kShortcutTarget, "[desktop] shortcut {} unavailable: {}", candidate,
                registered.error());
      continue;
    }
    std::string label = format_shortcut_label(candidate);
    log::info(kShortcutTarget, "[desktop] ball shortcut: {}", label);
    store_active_shortcut(app, std::move(label));
    return;
  }
  log::warn(kShortcutTarget, "[desktop] no global shortcut for the ball could be registered");
}

}  // namespace diver::shortcut
