// Which web views of the running program share a web process: the app's own pages (the ball, its
// ring and the file manager) run in one, window `main`, which shows the remote portal, in one of
// its own, so that a portal page can never reach the invoke key of another window's page.
//
// WebKit tells no process identifiers, so a process is told by ending it: every view it served
// reports the end, and the views of other processes go on answering.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <vector>

#include "files/file_manager_window.h"
#include "gui_app.h"

namespace diver::gui_test {
namespace {

void count_end(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  ++*static_cast<int*>(data);
}

TEST(WebProcesses, TheAppsOwnPagesShareOneAndMainKeepsItsOwn) {
  clear_program_folders();
  const std::vector<std::string> app_pages = {"ball", "ball-menu", "files"};
  auto drive = [&](const shell::App& app, shell::GtkBackend& backend) {
    ASSERT_TRUE(files::open_file_manager(app, test_home().string()));
    std::map<std::string, WebKitWebView*> views;
    std::map<std::string, int> ended;
    const std::vector<std::string> labels = {"main", "ball", "ball-menu", "files"};
    for (const auto& label : labels) {
      WebKitWebView* view = backend.web_view(label);
      ASSERT_NE(view, nullptr) << label;
      ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); })) << label;
      views[label] = view;
      ended[label] = 0;
    }
    std::map<std::string, gulong> handlers;
    for (const auto& label : labels)
      handlers[label] = g_signal_connect(views[label], "web-process-terminated",
                                         G_CALLBACK(count_end), &ended[label]);

    // The end of main's process leaves every page of the app running.
    webkit_web_view_terminate_web_process(views["main"]);
    EXPECT_TRUE(spin_until([&] { return ended["main"] == 1; }));
    for (const auto& label : app_pages) {
      EXPECT_EQ(ended[label], 0) << label;
      EXPECT_EQ(run_js(views[label], "return 6 * 7;"), nlohmann::json(42)) << label;
    }

    // The end of the ball's process ends the ring's page and the file manager's with it.
    webkit_web_view_terminate_web_process(views["ball"]);
    EXPECT_TRUE(spin_until([&] {
      return ended["ball"] == 1 && ended["ball-menu"] == 1 && ended["files"] == 1;
    })) << fmt::format("ended: ball {}, ball-menu {}, files {}", ended["ball"],
                       ended["ball-menu"], ended["files"]);
    EXPECT_EQ(ended["main"], 1);

    for (const auto& label : labels) g_signal_handler_disconnect(views[label], handlers[label]);
  };
  bool drove = false;
  EXPECT_EQ(
      run_program_and_drive(fmt::format("diver-web-processes-test-{}", ::getpid()), drive, &drove),
      0);
  EXPECT_TRUE(drove);
}

}  // namespace
}  // namespace diver::gui_test
