/*
 * Checks in one table how shortcut text becomes a German label.
 */
#include "shortcut/shortcut_label.h"

#include <gtest/gtest.h>

namespace diver::shortcut {
namespace {

TEST(ShortcutLabel, GermanModifiersInFixedOrderThenTheKey) {
  struct Case {
    const char* input;
    const char* label;
  };
  // Modifiers are deduplicated and sorted, and aliases merge: "Meta+Cmd+F5" gives one "Win". Of
  // several keys the last wins, so "A+B" gives "B". A leading "Key" is dropped, even repeatedly,
  // before upper-casing: "Keyboard" becomes "BOARD".
  const Case cases[] = {
      {"Control+Alt+Space", "Strg+Alt+Leertaste"},
      {"Control+Alt+Shift+Space", "Strg+Alt+Umschalt+Leertaste"},
      {"Shift+Control+KeyK", "Strg+Umschalt+K"},
      {"ctrl+CTRL+Control+x", "Strg+X"},
      {"Super+F5", "Win+F5"},
      {"Command+F5", "Win+F5"},
      {"Meta+Cmd+F5", "Win+F5"},
      {"Option+Space", "Alt+Leertaste"},
      {" Alt +Space", "Alt+Leertaste"},
      {"\u00A0Alt\u3000+Space", "Alt+Leertaste"},
      {"Control+Alt", "Strg+Alt+"},
      {"Control+Alt+", "Strg+Alt+"},
      {"", ""},
      {"KeyKeyA", "A"},
      {"Keyboard", "BOARD"},
      {"A+B", "B"},
      {"Digit1", "DIGIT1"},
      {"ArrowUp", "ARROWUP"},
      {"Control+\u00e9", "Strg+\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_shortcut_label(c.input), c.label) << c.input;
}

}  // namespace
}  // namespace diver::shortcut
