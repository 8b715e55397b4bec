// The application handle: managed states, windows from other threads, events to pages, close
// requests, and what a shutdown leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_app.h"

namespace diver {
namespace {

using testing::FakeApp;

// The name is what panics and managed_state_names show; the lookup itself is made with the type.
struct Counter {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::test::Counter";
  int value = 0;
};

struct Other {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::test::Other";
};

// Turns a panic into text that can be compared. Only shell::Panic is caught, so another exception
// still fails the test.
std::string panic_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const shell::Panic& panic) {
    return panic.what();
  }
  return "no panic";
}

TEST(ManagedStates, AreLookedUpByTypeAndRegisteredOnce) {
  FakeApp fake;
  auto& app = fake.app();
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  // try_state answers null for an absent state, while state treats it as a programming error and
  // panics.
  EXPECT_EQ(panic_text([&] { app.state<Counter>(); }),
            "state for type 'zuvevu_ravud_desktop_lib::test::Counter' is not managed");
  auto counter = std::make_shared<Counter>();
  app.manage(counter);
  EXPECT_EQ(app.state<Counter>(), counter);
  // A refused registration leaves the first object in place, which the next line checks by
  // pointer.
  EXPECT_FALSE(app.try_manage(std::make_shared<Counter>()));
  EXPECT_EQ(app.state<Counter>(), counter);
  EXPECT_EQ(panic_text([&] { app.manage(std::make_shared<Counter>()); }),
            "state for type 'zuvevu_ravud_desktop_lib::test::Counter' is already being managed");
  app.manage(std::make_shared<Other>());
  auto names = app.managed_state_names();
  // Only the last two names are compared, as the app may already manage states of its own. The
  // size has to be known first, or end() - 2 would point before the beginning.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"zuvevu_ravud_desktop_lib::test::Counter",
                                      "zuvevu_ravud_desktop_lib::test::Other"}))
      << "registration order is kept";
}

// The second registration fails at once in the builder, before any app is built.
TEST(ManagedStates, TheBuilderRefusesASecondRegistration) {
  shell::Builder builder;
  builder.manage(std::make_shared<Counter>());
  EXPECT_EQ(panic_text([&] { builder.manage(std::make_shared<Counter>()); }),
            "state for type 'zuvevu_ravud_desktop_lib::test::Counter' is already being managed");
}

// Z85 writes four bytes as five characters, so 20 characters stand for 16 bytes.
TEST(InvokeKey, IsTwentyZ85CharactersAndNewForEachBuilder) {
  shell::Builder first, second;
  EXPECT_EQ(first.invoke_key().size(), 20u);
  EXPECT_EQ(second.invoke_key().size(), 20u);
  EXPECT_NE(first.invoke_key(), second.invoke_key());
}

TEST(Windows, RequestsFromAWorkerRunOnTheMainThread) {
  FakeApp fake;
  auto window = fake.open("files", "app://localhost/files.html");
  std::optional<shell::Result<shell::PhysicalPosition>> seen;
  // The worker asks for the position right after setting it, so the answer also shows that the two
  // requests ran in order.
  std::thread worker([&] {
    (void)window.set_position({120, 80});
    seen = window.outer_position();
  });
  // The main thread has to pump while the worker waits for its answer. Joining first would leave
  // each thread waiting for the other.
  ASSERT_TRUE(fake.fake().pump_until([&] { return seen.has_value(); }));
  worker.join();
  // The outer optional says that the worker is done, the inner result whether the window answered.
  ASSERT_TRUE(*seen);
  EXPECT_EQ(**seen, (shell::PhysicalPosition{120, 80}));
  EXPECT_EQ(fake.fake().window("files")->position, (shell::PhysicalPosition{120, 80}));
}

TEST(Windows, ResolveAppPagesToTheAppOriginAndRefuseDuplicateLabels) {
  FakeApp fake;
  shell::WindowOptions options;
  options.label = "update";
  options.url = shell::WebviewUrl::app("/update.html");
  ASSERT_TRUE(fake.app().create_window(options));
  EXPECT_EQ(fake.fake().window("update")->url, "app://localhost/update.html");
  // The same options are used again, so the label is the only reason to refuse.
  auto again = fake.app().create_window(options);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label 'update' already exists");
}

TEST(Windows, TheBridgeScriptCarriesTheKeyOnlyInsideItsClosure) {
  FakeApp fake;
  fake.open("ball", "app://localhost/ball.html");
  const std::string script = fake.fake().window("ball")->bridge_script;
  const std::string& key = fake.app().invoke_key();
  EXPECT_NE(script.find("var key = \"" + key + "\""), std::string::npos);
  // The first and the last place found are the same, so there is no second copy of the key
  // elsewhere in the script.
  EXPECT_EQ(script.find(key), script.rfind(key)) << "the key appears once";
  EXPECT_NE(script.find("window.top !== window.self"), std::string::npos);
  EXPECT_NE(script.find("writable: false, configurable: false"), std::string::npos);
  // Only the app's pages and the portal (the one remote grant) get the script at all.
  EXPECT_EQ(fake.fake().window("ball")->bridge_allow_list,
            (std::vector<std::string>{"app://localhost/*", testing::portal_url("/*")}));
}

TEST(Windows, AHandlerCanPreventTheClose) {
  FakeApp fake;
  auto ball = fake.open("ball", "app://localhost/ball.html");
  int requests = 0;
  ball.on_window_event(
      [&](const shell::Window&, const shell::WindowEvent& event, shell::CloseRequestApi* close) {
        // Other events reach this handler too, and only a close request is counted and answered.
        if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
        ++requests;
        close->prevent_close();
      });
  // Both the user's click and close() ask the handler, which makes two requests. close() reports
  // success although the window stays, because the request itself went through. destroy() does not
  // ask, so it works against the same handler and the count stays at 2.
  EXPECT_FALSE(fake.fake().user_close("ball"));
  ASSERT_TRUE(ball.close());
  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(fake.fake().window("ball"));
  ASSERT_TRUE(ball.destroy());
  EXPECT_FALSE(fake.app().get_window("ball"));
}

TEST(Windows, WebviewHooksDecideWhatThePageMayDo) {
  FakeApp fake;
  shell::WindowOptions options;
  options.label = "main";
  options.url = shell::WebviewUrl::app("index.html");
  std::vector<std::string> opened;
  shell::WebviewHooks hooks;
  hooks.on_navigation = [](const shell::Window&, const std::string& url) {
    return url.starts_with("app://");
  };
  hooks.on_new_window = [&](const shell::Window& w, const std::string& url) {
    opened.push_back(w.label() + " " + url);
  };
  hooks.on_permission_request = [](const shell::Window&, shell::PermissionKind kind) {
    return kind == shell::PermissionKind::Clipboard ? shell::PermissionAnswer::Grant
                                                    : shell::PermissionAnswer::Deny;
  };
  ASSERT_TRUE(fake.app().create_window(options, std::move(hooks)));
  // A refused navigation must leave the window's address as it was.
  EXPECT_FALSE(fake.fake().page_navigates("main", "https://elsewhere.example/"));
  EXPECT_EQ(fake.fake().window("main")->url, "app://localhost/index.html");
  EXPECT_TRUE(fake.fake().page_navigates("main", "app://localhost/files.html"));
  fake.fake().page_opens_window("main", "https://x.example/");
  EXPECT_EQ(opened, std::vector<std::string>{"main https://x.example/"});
  EXPECT_EQ(fake.fake().page_requests_permission("main", shell::PermissionKind::Camera),
            shell::PermissionAnswer::Deny);
  // Windows without hooks: navigations and downloads go ahead, permissions get the default.
  fake.open("update", "app://localhost/update.html");
  EXPECT_TRUE(fake.fake().page_downloads("update", "blob:app://localhost/1"));
  EXPECT_EQ(fake.fake().page_requests_permission("update", shell::PermissionKind::Camera),
            shell::PermissionAnswer::Default);
  // This app was given no pages, so even an address that a window shows is answered with 404.
  EXPECT_EQ(fake.fake().fetch("app://localhost/index.html").status, 404);
}

TEST(Events, ReachOnlyPagesThatListenUntilTheyUnlistenOrNavigate) {
  FakeApp fake;
  fake.open("ball", "app://localhost/ball.html");
  fake.open("main", testing::portal_url("/"));
  // Looks only at the newest recorded event, so each check has to follow its own emit directly.
  auto delivered = [&](const std::string& label) {
    auto events = fake.fake().events();
    return !events.empty() && events.back().target == label && events.back().delivered;
  };

  fake.app().emit_to("ball", "ball://state", nlohmann::json{{"visible", true}});
  EXPECT_FALSE(delivered("ball"));

  auto id = fake.call("ball", "plugin:event|listen", R"({"event":"ball://state"})");
  ASSERT_TRUE(id) << id.error();
  fake.app().emit_to("ball", "ball://state", nlohmann::json{{"visible", true}});
  EXPECT_TRUE(delivered("ball"));
  EXPECT_EQ(fake.fake().events().back().payload_json, R"({"visible":true})");
  fake.app().emit_to("ball", "ball://menu", nlohmann::json{{"open", true}});
  EXPECT_FALSE(delivered("ball"));

  // The reply to listen is JSON text, so the id can be put into the arguments as it stands.
  auto off = fake.call("ball", "plugin:event|unlisten",
                       R"({"event":"ball://state","eventId":)" + *id + "}");
  ASSERT_TRUE(off) << off.error();
  fake.app().emit_to("ball", "ball://state", nlohmann::json(nullptr));
  EXPECT_FALSE(delivered("ball"));

  ASSERT_TRUE(fake.call("ball", "plugin:event|listen", R"({"event":"ball://state"})"));
  ASSERT_TRUE(fake.app().get_window("ball")->navigate("app://localhost/ball.html"));
  fake.app().emit_to("ball", "ball://state", nlohmann::json(nullptr));
  EXPECT_FALSE(delivered("ball")) << "a new document starts without listeners";

  // Emits from a worker arrive through the event loop.
  ASSERT_TRUE(fake.call("ball", "plugin:event|listen", R"({"event":"ball://state"})"));
  // The join only shows that the emit was posted. The event is delivered when this thread pumps,
  // and until then the newest event is the undelivered one from above.
  std::thread([&] { fake.app().emit_to("ball", "ball://state", nlohmann::json(1)); }).join();
  ASSERT_TRUE(fake.fake().pump_until([&] { return delivered("ball"); }));

  // The space makes the name invalid, so the call is refused and not registered under that name.
  auto bad = fake.call("ball", "plugin:event|listen", R"({"event":"bad name"})");
  EXPECT_FALSE(bad);
}

// A thread that still runs while the application shuts down (the ball's motion thread placing
// the ball and telling its page, say) may post after the queue was emptied. Queued, that work
// would hold the application, and with it the backend that holds the queue, for good.
TEST(Shutdown, WorkPostedFromAThreadAfterwardsIsRefusedAndHoldsNothing) {
  // One post reports its refusal to the caller; the emit has no result, so for it only the empty
  // queue and the released app can be checked.
  const std::function<void(const shell::App&)> posts[] = {
      [](const shell::App& app) { EXPECT_FALSE(app.post_to_main([app] {})); },
      [](const shell::App& app) { app.emit_to("ball", "ball://state", nlohmann::json(1)); },
  };
  for (std::size_t i = 0; i < std::size(posts); ++i) {
    SCOPED_TRACE(i);
    // A weak pointer watches the app's core without keeping it alive.
    std::weak_ptr<shell::AppCore> core;
    {
      FakeApp fake;
      core = fake.app().core();
      fake.app().shutdown();
      // The thread works on its own copy of the app, as a real worker would. That copy is gone
      // once the thread is joined, so it can't be what holds the core.
      std::thread([&post = posts[i], app = fake.app()] { post(app); }).join();
      EXPECT_EQ(fake.fake().queued(), 0u);
    }
    // Checked outside the inner block, after the FakeApp and its backend are destroyed.
    EXPECT_TRUE(core.expired()) << "work left in the queue holds the application";
  }
}

}  // namespace
}  // namespace diver
