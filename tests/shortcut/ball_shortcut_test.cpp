/*
 * Checks how shortcut text turns into an accelerator or an error, and how the ball's shortcut is
 * picked. The fixture hands the app a store and an ActiveShortcut, then registers against a fake
 * facility in which shortcuts can be taken beforehand. The stored shortcut is tried first, then
 * Control+Alt+Space, then the same with Shift; the first that registers sets the label. Results
 * are read from the label, the facility, the press count and the log, whose reading ends logging.
 */
#include "shortcut/ball_shortcut.h"

#include <gtest/gtest.h>

#include "logging/log.h"
#include "platform/fake/fake_global_shortcut.h"
#include "shortcut/active_shortcut.h"
#include "store/store.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::shortcut {
namespace {

using platform::parse_shortcut;

TEST(GlobalShortcutText, ParsesModifiersAndOneKey) {
  struct Case {
    const char* text;
    std::string accelerator;  // or the error
  };
  const Case cases[] = {
      {"Control+Alt+Space", "<Control><Alt>space"},
      {"Control+Alt+Shift+Space", "<Control><Alt><Shift>space"},
      {"ctrl+option+KeyK", "<Control><Alt>k"},
      {"Super+F5", "<Super>F5"},
      {"Command+Digit1", "<Super>1"},
      {"Shift+ArrowUp", "<Shift>Up"},
      {"Alt+PageDown", "<Alt>Page_Down"},
      {"Foo+Bar", "error: unknown key \"Foo\""},
      {"Control+Alt", "error: shortcut without a key"},
      {"A+B", "error: more than one key in shortcut"},
      {"", "error: empty part in shortcut"},
      {"Control++A", "error: empty part in shortcut"},
      {"Control+F25", "error: unknown key \"F25\""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    // Both outcomes are folded into one string, so "Control+F25" compares as its error text and
    // "Super+F5" as "<Super>F5".
    EXPECT_EQ(parsed ? platform::accelerator_text(*parsed) : "error: " + parsed.error(),
              c.accelerator)
        << c.text;
  }
}

TEST(GlobalShortcutText, DebugQuoting) {
  EXPECT_EQ(debug_quoted("Foo+Bar"), "\"Foo+Bar\"");
  EXPECT_EQ(debug_quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
}

class BallShortcutTest : public ::testing::Test {
 protected:
  BallShortcutTest() { EXPECT_TRUE(log::install_file_logger({.folder = dir_.path()})); }
  ~BallShortcutTest() override { log::uninstall_logger(); }

  // Both objects are managed before registering, since register_ball_shortcut() is given only the
  // app to find them through.
  void start(std::optional<std::string> stored) {
    store::Stored document;
    document.ball_shortcut = std::move(stored);
    fake_.app().manage(std::make_shared<store::Store>(std::nullopt, document));
    fake_.app().manage(shortcut_);
    register_ball_shortcut(fake_.app(), facility_, [this] { ++presses_; });
  }
  // Uninstalls the logger before reading, so whatever is logged afterwards is lost to the test;
  // call it once, at the end, and keep the text for several counts.
  std::string log_text() {
    log::uninstall_logger();
    return testing::read_file(dir_ / "desktop.log");
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  testing::TempDir dir_;
  testing::FakeApp fake_;
  platform::FakeGlobalShortcut facility_;
  std::shared_ptr<ActiveShortcut> shortcut_ = std::make_shared<ActiveShortcut>();
  int presses_ = 0;
};

TEST_F(BallShortcutTest, RegistersTheFirstFallbackWithoutAStoredOne) {
  start(std::nullopt);
  EXPECT_EQ(shortcut_->label, "Strg+Alt+Leertaste");
  EXPECT_EQ(facility_.registered(), std::vector<std::string>{"<Control><Alt>space"});
  EXPECT_TRUE(facility_.press(*parse_shortcut("Control+Alt+Space")));
  EXPECT_EQ(presses_, 1);
  EXPECT_EQ(count(log_text(), "[desktop] ball shortcut: Strg+Alt+Leertaste"), 1);
}

TEST_F(BallShortcutTest, AStoredShortcutComesFirst) {
  start("Shift+Control+KeyK");
  EXPECT_EQ(shortcut_->label, "Strg+Umschalt+K");
}

TEST_F(BallShortcutTest, AnInvalidStoredShortcutIsQuotedAndSkipped) {
  start("Foo+Bar");
  EXPECT_EQ(shortcut_->label, "Strg+Alt+Leertaste");
  EXPECT_EQ(count(log_text(), "[desktop] ignoring invalid shortcut \"Foo+Bar\""), 1);
}

TEST_F(BallShortcutTest, ATakenShortcutIsTriedAgainAsFallback) {
  facility_.take(*parse_shortcut("Control+Alt+Space"));
  start("Control+Alt+Space");
  EXPECT_EQ(shortcut_->label, "Strg+Alt+Umschalt+Leertaste");
  // Twice, because Control+Alt+Space fails first as the stored shortcut and again as the first
  // fallback.
  EXPECT_EQ(count(log_text(), "[desktop] shortcut Control+Alt+Space unavailable: "), 2);
}

TEST_F(BallShortcutTest, NothingRegisteredLeavesNoLabel) {
  facility_.take(*parse_shortcut("Control+Alt+Space"));
  facility_.take(*parse_shortcut("Control+Alt+Shift+Space"));
  start("Control+Alt+Shift+Space");
  EXPECT_FALSE(shortcut_->label);
  const auto text = log_text();
  // One failure for the stored shortcut and one for each of the two fallbacks.
  EXPECT_EQ(count(text, "unavailable: "), 3);
  EXPECT_EQ(count(text, "[desktop] no global shortcut for the ball could be registered"), 1);
}

}  // namespace
}  // namespace diver::shortcut
