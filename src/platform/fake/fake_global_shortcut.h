// A global-shortcut facility without a keyboard: registrations are kept, combinations can be
// marked as taken, and tests press them.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "platform/global_shortcut.h"

namespace diver::platform {

class FakeGlobalShortcut final : public GlobalShortcut {
 public:
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                     std::function<void()> pressed) override;

  // Later registrations of this combination fail as when another program holds it.
  void take(const Shortcut& shortcut) { taken_.insert(accelerator_text(shortcut)); }
  // Calls the handler of a registered combination; false when none is registered.
  bool press(const Shortcut& shortcut) const;
  // Accelerator texts in registration order.
  const std::vector<std::string>& registered() const { return order_; }

 private:
  std::set<std::string> taken_;
  std::map<std::string, std::function<void()>> handlers_;
  std::vector<std::string> order_;
};

}  // namespace diver::platform
