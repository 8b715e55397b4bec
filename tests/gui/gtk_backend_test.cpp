// The GTK backend with real web views: the command channel and its defences, events, the web
// view's policies, the served policy header, geometry, native menus, and the program itself.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "context/app_config.h"
#include "gui_app.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. The last test copies the list into the environment
// of the process it starts.
extern char** environ;

namespace diver::gui_test {
namespace {

using nlohmann::json;

// Both scripts set a flag on window, one inline and one from /main.js, so a test can tell from the
// flags which of them the served policy let run.
const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script>window.inlineRan = true;</script>
<script src="/main.js"></script>
</head><body><p>test page</p></body></html>)";

// /other.html has the same content as the index, so a page that does not move there was held back
// by the navigation hook and not by a 404.
std::map<std::string, Page> test_pages() {
  return {
      {"/index.html", {"text/html; charset=utf-8", kIndex}},
      {"/other.html", {"text/html; charset=utf-8", kIndex}},
      {"/sub.html", {"text/html; charset=utf-8", "<!doctype html><p>sub</p>"}},
      {"/main.js", {"text/javascript", "window.externalRan = true;"}},
  };
}

TEST(GtkBackend, PagesCallCommandsAndOnlyTheBridgeOfTheTopFrameIsHeard) {
  GuiApp gui(test_pages());
  WebKitWebView* view = gui.open("main", "index.html");

  // A reply crosses from a worker thread back into the page; an error rejects the promise.
  json echoed = js(view, R"(return await window.bridge.invoke('plugin:test|echo',
      {text: 'é "q" \\ ok', n: 1.5, flag: true, none: null});)");
  // The raw string hands JavaScript two backslashes, which it reads as one, and the C++ literal
  // also stands for one. Quote, backslash and é would show an escaping mistake in either
  // direction.
  EXPECT_EQ(echoed["text"], "é \"q\" \\ ok");
  EXPECT_EQ(echoed["n"], 1.5);
  EXPECT_EQ(echoed["flag"], true);
  EXPECT_TRUE(echoed["none"].is_null());
  json failed = js(view, R"(try { await window.bridge.invoke('plugin:test|fail', {});
      return 'resolved'; } catch (e) { return e.message; })");
  EXPECT_EQ(failed, "it failed");
  // A command's error object reaches the page as the rejection value itself.
  json valued = js(view, R"(try { await window.bridge.invoke('plugin:test|fail_with_value', {});
      return 'resolved'; } catch (e) { return {isError: e instanceof Error, value: e}; })");
  EXPECT_EQ(valued["isError"], false) << valued.dump();
  // The extra parentheses keep the preprocessor from splitting the braced list into macro
  // arguments at its commas.
  EXPECT_EQ(valued["value"], (json{{"code", "offline"}, {"message", "Kein Netz \"ä\""}}));

  // Straight to the message handler, without the key, from the page and from subframes.
  json refused = js(view, R"(
    const send = (w) => w.webkit.messageHandlers.bridge.postMessage(
        {key: 'guess', cmd: 'plugin:test|echo', args: '{}', href: w.location.href})
        .then(() => 'answered', (e) => e.message);
    const frame = document.createElement('iframe');
    frame.src = '/sub.html';
    const loaded = new Promise((r) => frame.onload = r);
    document.body.appendChild(frame);
    await loaded;
    const srcdoc = document.createElement('iframe');
    srcdoc.srcdoc = '<p>inline</p>';
    const srcdocLoaded = new Promise((r) => srcdoc.onload = r);
    document.body.appendChild(srcdoc);
    await srcdocLoaded;
    return {
      top: await send(window),
      sub: await send(frame.contentWindow),
      srcdoc: await send(srcdoc.contentWindow),
      subBridge: typeof frame.contentWindow.bridge,
      srcdocBridge: typeof srcdoc.contentWindow.bridge,
    };)");
  // The page itself is refused as well: coming from the top frame does not make up for a wrong key
  // in the message.
  EXPECT_EQ(refused["top"], "invalid invoke key");
  EXPECT_EQ(refused["sub"], "invalid invoke key");
  EXPECT_EQ(refused["srcdoc"], "invalid invoke key");
  EXPECT_EQ(refused["subBridge"], "undefined");
  EXPECT_EQ(refused["srcdocBridge"], "undefined");

  // Page code that patches the handler's prototype afterwards sees none of the bridge's messages.
  json fished = js(view, "const KEY = " + json(gui.app().invoke_key()).dump() + ";" + R"(
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.bridge);
    const original = proto.postMessage;
    const seen = [];
    proto.postMessage = function (m) { seen.push(m); return original.call(this, m); };
    const reply = await window.bridge.invoke('plugin:test|echo', {ok: 1});
    proto.postMessage = original;
    const holders = Object.getOwnPropertyNames(window).filter((n) => {
      try { return window[n] === KEY; } catch (e) { return false; }
    });
    return {reply: reply, seen: seen.length, holders: holders};)");
  // A correct reply shows that the call went through while the prototype was patched; without it,
  // an empty list of seen messages would prove nothing.
  EXPECT_EQ(fished["reply"]["ok"], 1);
  EXPECT_EQ(fished["seen"], 0);
  // The script gets the real key as KEY and compares each own property of window with it. A getter
  // may throw when read, so the filter counts that as no match.
  EXPECT_TRUE(fished["holders"].empty()) << fished.dump();
}

TEST(GtkBackend, EventsReachListeningPagesAndTheServedPolicyIsEnforced) {
  GuiApp gui(test_pages());
  WebKitWebView* view = gui.open("main", "index.html");

  // open returns after the load has finished, so a missing flag means that the script was blocked,
  // not that it is late.
  json loaded = js(
      view, "return {inline: window.inlineRan === true, external: window.externalRan === true};");
  EXPECT_EQ(loaded["inline"], false) << "the inline script ran despite the policy";
  EXPECT_EQ(loaded["external"], true);

  // The script awaits listen, so the page is registered before the first event is emitted; an
  // event sent earlier could be missed.
  js(view,
     R"(await window.bridge.listen('tick', (e) => { window.ticks = (window.ticks || []).concat([e.payload]); });
      return null;)");
  gui.app().emit_to("main", "tick", json{{"n", 5}, {"text", "five"}});
  gui.app().emit_to("main", "unheard", json{{"n", 6}});
  json ticks;
  ASSERT_TRUE(spin_until([&] {
    ticks = js(view, "return window.ticks || null;");
    return ticks.is_array() && !ticks.empty();
  }));
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0]["n"], 5);
  EXPECT_EQ(ticks[0]["text"], "five");
}

TEST(GtkBackend, RefusedNavigationsAndNewWindowsStayWithTheShell) {
  GuiApp gui(test_pages());
  std::vector<std::string> navigations;
  std::vector<std::string> new_windows;
  shell::WebviewHooks hooks;
  // Hears the address of a navigation before it happens and refuses it by returning false, which
  // it does for addresses that contain other.html.
  hooks.on_navigation = [&](const shell::Window&, const std::string& url) {
    navigations.push_back(url);
    return url.find("other.html") == std::string::npos;
  };
  hooks.on_new_window = [&](const shell::Window&, const std::string& url) {
    new_windows.push_back(url);
  };
  WebKitWebView* view = gui.open("main", "index.html", std::move(hooks));
  ASSERT_FALSE(navigations.empty());
  EXPECT_EQ(navigations.front(), "app://localhost/index.html");

  js(view, "location.href = 'app://localhost/other.html'; return null;");
  // Setting location.href just asks for the navigation, and the script may return before the hook
  // was called. Checking that the page stayed put makes sense after the refusal.
  ASSERT_TRUE(spin_until([&] {
    return std::find(navigations.begin(), navigations.end(), "app://localhost/other.html") !=
           navigations.end();
  }));
  EXPECT_EQ(gui.backend().url("main").value_or(""), "app://localhost/index.html");
  EXPECT_EQ(js(view, "return location.href;"), "app://localhost/index.html");

  EXPECT_EQ(js(view, "return window.open('https://example.invalid/page') === null;"), true);
  ASSERT_EQ(new_windows.size(), 1u);
  EXPECT_EQ(new_windows[0], "https://example.invalid/page");
}

TEST(GtkBackend, GeometryIsInPhysicalPixelsAndMenusReportTheirItems) {
  GuiApp gui(test_pages());
  shell::WindowOptions options;
  options.width = 500;
  options.height = 400;
  gui.open("main", "index.html", {}, options);
  shell::GtkBackend& backend = gui.backend();

  auto monitors = backend.monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_FALSE(monitors->empty());
  EXPECT_EQ(monitors->front().size, (shell::PhysicalSize{1280, 800}));
  auto primary = backend.primary_monitor();
  ASSERT_TRUE(primary.has_value() && primary->has_value());
  double scale = backend.scale_factor("main").value_or(0);
  EXPECT_EQ(scale, monitors->front().scale_factor);

  ASSERT_TRUE(backend.set_position("main", {100, 120}).has_value());
  ASSERT_TRUE(backend.set_size("main", {640, 480}).has_value());
  // The X server may apply a move or resize after the call has returned, so position and size are
  // polled. While no value can be read, value_or supplies a default that differs from the wanted
  // one.
  EXPECT_TRUE(spin_until([&] {
    return backend.outer_position("main").value_or(shell::PhysicalPosition{}) ==
           shell::PhysicalPosition{100, 120};
  })) << backend.outer_position("main")->x
      << "," << backend.outer_position("main")->y;
  EXPECT_TRUE(spin_until([&] {
    return backend.inner_size("main").value_or(shell::PhysicalSize{}) ==
           shell::PhysicalSize{640, 480};
  })) << backend.inner_size("main")->width
      << "x" << backend.inner_size("main")->height;
  auto current = backend.current_monitor("main");
  ASSERT_TRUE(current.has_value() && current->has_value());
  EXPECT_EQ((*current)->name, monitors->front().name);

  // A small window that is not resizable keeps its size: GTK would give a web view that asks
  // for no size the 200 x 200 fallback.
  shell::WindowOptions small;
  small.width = 88;
  small.height = 88;
  small.resizable = false;
  small.decorations = false;
  gui.open("small", "index.html", {}, small);
  EXPECT_TRUE(spin_until([&] {
    return backend.inner_size("small").value_or(shell::PhysicalSize{}) ==
           shell::PhysicalSize{88, 88};
  })) << backend.inner_size("small")->width
      << "x" << backend.inner_size("small")->height;

  shell::Menu menu;
  menu.items = {
      {.id = "open", .text = "Open"},
      {.id = "", .text = "", .kind = shell::MenuItem::Kind::Separator},
      {.id = "pin", .text = "Pin", .kind = shell::MenuItem::Kind::Check, .checked = true}};
  ASSERT_TRUE(backend.popup_menu("main", menu, shell::PhysicalPosition{150, 160}).has_value());
  GtkWidget* shown = backend.last_menu();
  ASSERT_NE(shown, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(shown));
  EXPECT_EQ(g_list_length(children), 3u);
  for (GList* at = children; at != nullptr; at = at->next) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(at->data), "diver-menu-id"));
    // An item without an id yields null, which must not go into a std::string.
    if (id != nullptr && std::string(id) == "pin") {
      // Read before the item is activated, since activating a check item flips its mark.
      EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(at->data)));
      gtk_menu_item_activate(GTK_MENU_ITEM(at->data));
    }
  }
  // Frees the list cells alone; the menu still owns its items.
  g_list_free(children);
  EXPECT_EQ(gui.menu_events(), std::vector<std::string>{"pin"});

  // The window's close button asks the shell first; a window that may close is gone after it.
  ASSERT_TRUE(backend.close("main").has_value());
  EXPECT_FALSE(backend.has_window("main"));
}

// Output of `command`, or none when it could not run.
std::optional<std::string> command_output(const std::string& command) {
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  std::string text;
  // A line longer than 255 characters arrives in pieces and is joined again: 600 characters come
  // as 255, 255 and 90.
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  // A nonzero exit status discards the text already read. The caller that polls for the window
  // takes this as no answer yet.
  if (::pclose(out) != 0) return std::nullopt;
  return text;
}

// A new user's start, with no window manager: the main window in the sign-in frame (480 × 760,
// centred in the 1280 × 800 screen, although it is not resizable by then), and the start-up line
// naming the web engine's version.
TEST(GtkBackend, TheProgramStartsWithItsMainWindowInTheSignInFrame) {
  testing::TempDir home;
  std::string title;
  for (const auto& window : context::build_app_config().windows) {
    if (window.label == "main") title = window.title;
  }
  ASSERT_FALSE(title.empty());

  std::vector<std::string> env_text;
  // HOME and the XDG_ variables are left out so that the child falls back to folders below the
  // temporary home. A leftover XDG_STATE_HOME, for example, would move the log away from
  // .local/state, where the test reads it. Other entries, such as DISPLAY, are passed on.
  for (char** at = environ; *at != nullptr; ++at) {
    std::string entry(*at);
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + home.path().string());
  // The pointers are taken after env_text has got its last entry, since a further push_back could
  // move the strings. The list must end with a null pointer.
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string binary = DIVER_DESKTOP_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, env.data()), 0);
  bool ended = false;
  // Remembers that the child was reaped. A second waitpid would fail with -1, and without the flag
  // the ended program would look as if it were still running.
  auto still_running = [&] {
    if (!ended && ::waitpid(pid, nullptr, WNOHANG) == pid) ended = true;
    return !ended;
  };

  // The X server's view of it: the windows named after the main window's title, with their
  // geometry ("Window <id>", "Position: x,y (screen: 0)", "Geometry: WxH" each).
  const std::string query = "xdotool search --name '^" + title + "$' getwindowgeometry %@";
  std::string geometry;
  bool framed = spin_until(
      [&] {
        if (!still_running()) return true;  // ended early: fails below
        geometry = command_output(query).value_or("");
        // Centred means (1280 - 480) / 2 = 400 and (800 - 760) / 2 = 20. The space after 20 keeps
        // a position such as 400,200 from matching.
        return geometry.find("Position: 400,20 ") != std::string::npos &&
               geometry.find("Geometry: 480x760") != std::string::npos;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(still_running()) << "the program ended early";
  EXPECT_TRUE(framed) << "no window titled " << title << " in the sign-in frame:\n" << geometry;

  const std::filesystem::path log = home.path() / ".local/state/ch.diver.desktop/logs/desktop.log";
  // These calls report the version of the library loaded at run time, so test and program must use
  // the same installed engine.
  const std::string version = fmt::format("webview {}.{}.{}", webkit_get_major_version(),
                                          webkit_get_minor_version(), webkit_get_micro_version());
  std::string logged;
  EXPECT_TRUE(spin_until([&] {
    logged = std::filesystem::exists(log) ? testing::read_file(log) : std::string();
    return logged.find(version) != std::string::npos;
  })) << logged;

  // A child already reaped must not be signalled, because its pid may belong to another process by
  // then. After SIGTERM the blocking waitpid collects the child, so the test does not go on before
  // it has ended.
  if (still_running()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace diver::gui_test
