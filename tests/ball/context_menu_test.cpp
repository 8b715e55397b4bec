#include "ball/context_menu.h"

#include <gtest/gtest.h>

#include "ball/state.h"
#include "ball_fixture.h"
#include "menu/menu_events.h"

namespace diver::ball {
namespace {

using testing::BallFixture;
using Kind = shell::MenuItem::Kind;

struct Context {
  Context() : f(record(), {.on_menu_event = menu::on_menu_event}) {
    f.open_small("ball", 1832, 400);
    f.open_small("ball-menu", 1400, 400);
    f.fake.open("main", testing::portal_url("/home"));
    f.backend().pump();
    f.backend().clear_records();
  }
  static BallRecord record() {
    BallRecord r;
    r.always_on_top = true;
    r.peek = false;
    return r;
  }
  // Right-clicks the ball and answers the menu it popped up.
  shell::Menu right_click() {
    auto before = f.backend().menus().size();
    auto reply = f.call("ball", "ball_context_menu");
    EXPECT_EQ(testing::answer(reply), "null");
    auto menus = f.backend().menus();
    if (menus.size() != before + 1) {
      ADD_FAILURE() << "no menu popped up";
      return {};
    }
    EXPECT_EQ(menus.back().label, "ball");
    EXPECT_FALSE(menus.back().position) << "at the pointer";
    return menus.back().menu;
  }
  BallFixture f;
};

TEST(BallContextMenu, EightEntriesWithTheCurrentChecks) {
  Context c;
  auto menu = c.right_click();
  struct Entry {
    const char* id;
    const char* text;
    Kind kind;
    bool checked;
  };
  const Entry expected[] = {
      {"ball-open-main", "Hauptfenster öffnen", Kind::Normal, false},
      {"ball-customize", "Schnellaktionen anpassen \xE2\x80\xA6", Kind::Normal, false},
      {"", "", Kind::Separator, false},
      {"ball-always-on-top", "Immer im Vordergrund", Kind::Check, true},
      {"ball-peek", "Am Rand einklappen", Kind::Check, false},
      {"", "", Kind::Separator, false},
      {"ball-disable", "Ball ausschalten", Kind::Normal, false},
      {"ball-quit", "Diver beenden", Kind::Normal, false},
  };
  ASSERT_EQ(menu.items.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    const auto& item = menu.items[i];
    EXPECT_EQ(item.id, expected[i].id) << i;
    EXPECT_EQ(item.text, expected[i].text) << i;
    EXPECT_EQ(item.kind, expected[i].kind) << i;
    EXPECT_EQ(item.checked, expected[i].checked) << i;
    EXPECT_TRUE(item.enabled) << i;
  }
}

TEST(BallContextMenu, PickedEntriesActAndTheNextMenuShowsTheChange) {
  Context c;
  auto first = c.right_click();
  EXPECT_FALSE(first.items[4].checked);
  c.f.backend().click_menu_item(first.items[4].id);
  EXPECT_TRUE(lock_ball(*c.f.ball)->peek);
  auto second = c.right_click();
  EXPECT_TRUE(second.items[4].checked);
  EXPECT_TRUE(second.items[3].checked);

  c.f.backend().click_menu_item(second.items[3].id);
  EXPECT_FALSE(lock_ball(*c.f.ball)->always_on_top);
  EXPECT_FALSE(c.right_click().items[3].checked);

  (void)c.f.backend().minimize("main");
  lock_ball(*c.f.ball)->menu_open = true;
  c.f.backend().click_menu_item(second.items[0].id);
  EXPECT_FALSE(lock_ball(*c.f.ball)->menu_open);
  EXPECT_FALSE(c.f.backend().window("main")->minimized);

  c.f.backend().click_menu_item(second.items[6].id);
  EXPECT_FALSE(lock_ball(*c.f.ball)->enabled);
}

TEST(BallContextMenu, OnlyTheBallMayAskAndAFailedPopupIsReported) {
  Context c;
  EXPECT_EQ(c.f.invoke("ball-menu", "ball_context_menu").error(),
            "not available in window ball-menu");
  EXPECT_EQ(c.f.invoke("main", "ball_context_menu").error(), "not available in window main");
  c.f.backend().set_failure("popup_menu", "no pointer grab");
  EXPECT_EQ(c.f.call("ball", "ball_context_menu").error(), "no pointer grab");
  EXPECT_TRUE(c.f.backend().menus().empty());
}

TEST(BallContextMenu, WithoutTheBallWindowThereIsNoMenuAndNoError) {
  Context c;
  ASSERT_TRUE(c.f.app().get_window("ball")->destroy());
  EXPECT_EQ(ball_context_menu_job(c.f.app()), (std::expected<void, std::string>{}));
  EXPECT_TRUE(c.f.backend().menus().empty());
}

}  // namespace
}  // namespace diver::ball
