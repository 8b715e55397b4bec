// The web view's navigation handling in the real engine: subframes follow the page's policy and
// never reach the system's handlers, only the top frame takes the window's rule; what a window
// shows (and so what rights its page has) is the committed page, never one still loading; bad
// bridge messages are refused; failed loads log no more of an address than scheme and host.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <mutex>

#include "context/app_config.h"
#include "gui_app.h"
#include "logging/log.h"
#include "loopback_server.h"
#include "navigation/navigation.h"
#include "platform/fake/fake_opener.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// Serves `body` as "/index.html" (and "/files.html") under `csp`.
AssetServer one_page(std::string csp, std::string body = "<!doctype html><p>start</p>") {
  return [csp = std::move(csp), body = std::move(body)](std::string_view uri) {
    std::string path(uri.substr(std::string_view("app://localhost").size()));
    path = path.substr(0, path.find_first_of("?#"));
    if (path != "/index.html" && path != "/files.html")
      return shell::AssetResponse{
          .status = 404, .reason = "Not Found", .content_type = "text/plain"};
    shell::AssetResponse response{
        .status = 200, .reason = "OK", .content_type = "text/html; charset=utf-8", .body = body};
    response.headers.emplace_back("Content-Security-Policy", csp);
    return response;
  };
}

// Adds an iframe on `src` and answers, once it loaded, how many frames its document holds (the
// framed pages here hold one; a frame that was refused stays empty). Cross-origin frames can
// still be counted.
std::string add_frame_script(const std::string& src) {
  return "const frame = document.createElement('iframe');"
         "frame.src = " +
         json(src).dump() +
         ";"
         "const loaded = new Promise((resolve) => frame.onload = resolve);"
         "document.body.appendChild(frame);"
         "await Promise.race([loaded, new Promise((r) => setTimeout(r, 10000))]);"
         "return frame.contentWindow.length;";
}

TEST(FrameNavigation, AThirdPartyFrameInTheMainWindowShowsAndOpensNothing) {
  LoopbackServer site(std::map<std::string, std::string>{
      {"/frame.html", "<!doctype html><p>embedded</p><iframe></iframe>"}});
  GuiApp gui(one_page("default-src 'self'; script-src 'self'; frame-src 'self' " + site.origin()));
  auto opener = std::make_shared<platform::FakeOpener>();
  ASSERT_TRUE(navigation::manage_navigation(gui.app(), opener));
  WebKitWebView* view =
      gui.open("main", "index.html", navigation::webview_hooks(navigation::WindowKind::Main));

  EXPECT_EQ(js(view, add_frame_script(site.origin() + "/frame.html?id=1")), 1);
  EXPECT_EQ(site.requests(), std::vector<std::string>{"/frame.html?id=1"});

  // The top frame still takes the window's rule: another site goes to the system's handler.
  // The blocking pool answers in order, so a hand-over of the frame would come first.
  const std::string elsewhere = site.origin() + "/frame.html?top=1";
  js(view, "location.href = " + json(elsewhere).dump() + "; return null;");
  ASSERT_TRUE(spin_until([&] { return !opener->opened().empty(); }));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{elsewhere});
  EXPECT_EQ(js(view, "return location.href;"), "app://localhost/index.html");
  EXPECT_EQ(gui.backend().url("main").value_or(""), "app://localhost/index.html");
}

TEST(FrameNavigation, ADataFrameLoadsInTheFileManager) {
  const std::string csp = context::csp_text(
      {{"default-src", {"'self'"}}, {"script-src", {"'self'"}}, {"frame-src", {"data:"}}});
  GuiApp gui(one_page(csp));
  auto opener = std::make_shared<platform::FakeOpener>();
  ASSERT_TRUE(navigation::manage_navigation(gui.app(), opener));
  WebKitWebView* view = gui.open("files", "files.html",
                                 navigation::webview_hooks(navigation::WindowKind::FileManager));
  EXPECT_EQ(js(view, add_frame_script("data:text/html,<p>preview</p><iframe></iframe>")), 1);
  EXPECT_TRUE(opener->opened().empty());
}

TEST(FrameNavigation, APageKeepsItsRightsAndListenersWhileTheNextOneLoads) {
  LoopbackServer slow(std::map<std::string, std::string>{}, LoopbackServer::Mode::Hold);
  GuiApp gui(std::map<std::string, Page>{
      {"/index.html", {"text/html; charset=utf-8", "<!doctype html><p>start</p>"}}});
  WebKitWebView* view = gui.open("main", "index.html");
  js(view,
     R"(await window.bridge.listen('tick', (e) => { window.ticks = (window.ticks || 0) + 1; });
      return null;)");

  ASSERT_TRUE(gui.backend().navigate("main", slow.origin() + "/desktop"));
  ASSERT_TRUE(spin_until([&] { return !slow.requests().empty(); }));
  EXPECT_EQ(gui.backend().url("main").value_or(""), "app://localhost/index.html");
  json answered = js(view, R"(try { return await window.bridge.invoke('plugin:test|echo', {n: 1});
      } catch (e) { return e.message; })");
  EXPECT_EQ(answered, (json{{"n", 1}}));
  gui.app().emit_to("main", "tick", json{{"n", 2}});
  EXPECT_TRUE(spin_until([&] { return js(view, "return window.ticks || 0;") == 1; }));
}

TEST(FrameNavigation, MessagesThatAreNoObjectAreRejected) {
  GuiApp gui(std::map<std::string, Page>{
      {"/index.html", {"text/html; charset=utf-8", "<!doctype html><p>start</p>"}}});
  WebKitWebView* view = gui.open("main", "index.html");
  json answers = js(view, R"(
    const send = (m) => window.webkit.messageHandlers.bridge.postMessage(m)
        .then((v) => 'resolved ' + String(v), (e) => e.message);
    return [await send('plugin:test|echo'), await send(42), await send(null), await send([1, 2])];)");
  EXPECT_EQ(answers,
            (json{"invalid message: expected an object", "invalid message: expected an object",
                  "invalid message: expected an object", "invalid message: expected an object"}));
}

TEST(FrameNavigation, AFailedLoadLogsSchemeAndHostOnly) {
  diver::testing::TempDir folder;
  ASSERT_TRUE(log::install_file_logger({.folder = folder.path()}));
  {
    GuiApp gui(std::map<std::string, Page>{
        {"/index.html", {"text/html; charset=utf-8", "<!doctype html><p>start</p>"}}});
    gui.open("main", "index.html");
    const std::string address = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) +
                                "/akten/private?token=secret";
    ASSERT_TRUE(gui.backend().navigate("main", address));
    EXPECT_TRUE(spin_until([&] {
      return diver::testing::read_file(folder.path() / "desktop.log").find("loading") !=
             std::string::npos;
    }));
  }
  log::uninstall_logger();
  const std::string logged = diver::testing::read_file(folder.path() / "desktop.log");
  EXPECT_NE(logged.find("window 'main': loading http://127.0.0.1 failed"), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("akten"), std::string::npos) << logged;
}

}  // namespace
}  // namespace diver::gui_test
