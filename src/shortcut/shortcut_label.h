// The display text of a shortcut: German modifier names in a fixed order, then the key, joined
// by "+" ("Control+Alt+Space" → "Strg+Alt+Leertaste").
#pragma once

#include <string>
#include <string_view>

namespace diver::shortcut {

// Pure; never fails.
std::string format_shortcut_label(std::string_view shortcut);

}  // namespace diver::shortcut
