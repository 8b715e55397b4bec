// The ball's quick-action script in a real web view: the page's hook takes the action only when
// it answers exactly true; in every other case the page is sent to the action's portal address.
// The portal is out of reach here, so the window's navigation handler refuses and records the
// request; what counts is whether the page asked for it.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "ball/quick_actions.h"
#include "gui_app.h"

namespace diver::gui_test {
namespace {

struct Requests {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return urls;
  }
};

TEST(QuickActionHook, OnlyAnExactTrueKeepsThePageWhereItIs) {
  GuiApp gui({{"/index.html", {"text/html", "<!doctype html><p>portal stand-in</p>"}}});
  auto requests = std::make_shared<Requests>();
  shell::WebviewHooks hooks;
  hooks.on_navigation = [requests](const shell::Window&, const std::string& url) {
    if (url.starts_with("app://")) return true;
    std::lock_guard lock(requests->mutex);
    requests->urls.push_back(url);
    return false;
  };
  WebKitWebView* view = gui.open("main", "index.html", std::move(hooks));

  struct Case {
    const char* what;
    const char* hook;  // the page's hook object, as script
    ball::BallAction action;
    bool navigates;
  };
  // Each case names another action, so that a navigation shows which case asked for it.
  const Case cases[] = {
      {"the hook answers true", "{open: (d) => { window.seen = d; return true; }}",
       ball::BallAction::NewMessage, false},
      {"the hook answers false", "{open: () => false}", ball::BallAction::NewTask, true},
      {"the hook answers a truthy non-boolean", "{open: () => 1}", ball::BallAction::NewTicket,
       true},
      {"the hook throws", "{open: () => { throw new Error('no'); }}", ball::BallAction::Clock,
       true},
      {"open is no function", "{open: true}", ball::BallAction::Dial, true},
      {"no hook object", "undefined", ball::BallAction::Search, true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto ran = run_js(view, "window.__zuvevuRavudDesktop = " + std::string(c.hook) + ";" +
                                ball::ball_action_script(c.action) + "return null;");
    ASSERT_TRUE(ran) << c.what << ": " << ran.error();
    if (c.navigates) expected.push_back(ball::ball_action_address(c.action));
    ASSERT_TRUE(spin_until([&] { return requests->taken().size() == expected.size(); })) << c.what;
  }
  EXPECT_EQ(requests->taken(), expected);
  auto seen = run_js(view, "return window.seen;");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, ball::ball_action_payload(ball::BallAction::NewMessage));
}

}  // namespace
}  // namespace diver::gui_test
