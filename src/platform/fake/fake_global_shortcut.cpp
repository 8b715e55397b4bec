/*
 * Keys each shortcut by its accelerator text, so combinations with equal text collide; a refused
 * registration leaves the earlier handler and the order list unchanged.
 */
#include "platform/fake/fake_global_shortcut.h"

#include <fmt/format.h>

namespace diver::platform {

std::expected<void, std::string> FakeGlobalShortcut::register_shortcut(
    const Shortcut& shortcut, std::function<void()> pressed) {
  const std::string accelerator = accelerator_text(shortcut);
  if (taken_.contains(accelerator) || handlers_.contains(accelerator))
    return std::unexpected(fmt::format("{} is already bound", accelerator));
  handlers_.emplace(accelerator, std::move(pressed));
  order_.push_back(accelerator);
  return {};
}

bool FakeGlobalShortcut::press(const Shortcut& shortcut) const {
  auto found = handlers_.find(accelerator_text(shortcut));
  if (found == handlers_.end()) return false;
  // Runs on the caller's thread, so its effects are complete when press returns.
  found->second();
  return true;
}

}  // namespace diver::platform
