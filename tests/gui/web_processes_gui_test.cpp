// Which web views share a web process. The app's own pages of the running program (the ball,
// its ring and the file manager) share one; window `main`, which shows the remote portal, runs
// in a process of its own, so that a portal page can never reach the invoke key of another
// window's page. Views the backend is told to group share one, the others not.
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
#include "platform/gpu.h"

namespace diver::gui_test {
namespace {

void count_end(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  ++*static_cast<int*>(data);
}

// Counts the process ends each view reports while it lives.
class EndCounter {
 public:
  void watch(const std::string& label, WebKitWebView* view) {
    views_[label] = view;
    ended_[label] = 0;
    handlers_[label] =
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(count_end), &ended_[label]);
  }
  ~EndCounter() {
    for (const auto& [label, view] : views_) g_signal_handler_disconnect(view, handlers_[label]);
  }
  WebKitWebView* view(const std::string& label) { return views_.at(label); }
  int ended(const std::string& label) { return ended_.at(label); }
  void end(const std::string& label) { webkit_web_view_terminate_web_process(view(label)); }
  bool answers(const std::string& label) {
    return run_js(view(label), "return 6 * 7;") == nlohmann::json(42);
  }

 private:
  std::map<std::string, WebKitWebView*> views_;
  std::map<std::string, int> ended_;
  std::map<std::string, gulong> handlers_;
};

TEST(WebProcesses, MainOfTheProgramSharesItsProcessWithNoPageOfTheApp) {
  clear_program_folders();
  const std::vector<std::string> app_pages = {"ball", "ball-menu", "files"};
  auto drive = [&](const shell::App& app, shell::GtkBackend& backend) {
    ASSERT_TRUE(files::open_file_manager(app, test_home().string()));
    EndCounter counter;
    for (const std::string label : {"main", "ball", "ball-menu", "files"}) {
      WebKitWebView* view = backend.web_view(label);
      ASSERT_NE(view, nullptr) << label;
      ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); })) << label;
      counter.watch(label, view);
    }
    // The end of main's process leaves every app page running; the end of the ball's ends
    // every app page, which share it, and not main's again.
    counter.end("main");
    EXPECT_TRUE(spin_until([&] { return counter.ended("main") == 1; }));
    for (const auto& label : app_pages) {
      EXPECT_EQ(counter.ended(label), 0) << label;
      EXPECT_TRUE(counter.answers(label)) << label;
    }
    counter.end("ball");
    for (const auto& label : app_pages)
      EXPECT_TRUE(spin_until([&] { return counter.ended(label) == 1; })) << label;
    EXPECT_EQ(counter.ended("main"), 1);
  };
  bool drove = false;
  EXPECT_EQ(
      run_program_and_drive(fmt::format("diver-web-processes-test-{}", ::getpid()), drive, &drove),
      0);
  EXPECT_TRUE(drove);
}

TEST(WebProcesses, ViewsOfOneGroupShareAProcessAndOthersKeepTheirOwn) {
  GuiApp gui({{"/index.html", {"text/html", "<!doctype html><p>page</p>"}}});
  auto in_group = [](std::string group) {
    shell::WindowOptions options;
    options.web_process_group = std::move(group);
    return options;
  };
  EndCounter counter;
  counter.watch("first", gui.open("first", "/index.html", {}, in_group("pages")));
  counter.watch("second", gui.open("second", "/index.html", {}, in_group("pages")));
  counter.watch("alone", gui.open("alone", "/index.html"));
  counter.watch("other", gui.open("other", "/index.html", {}, in_group("others")));

  counter.end("second");
  EXPECT_TRUE(spin_until([&] {
    return counter.ended("first") == 1 && counter.ended("second") == 1;
  })) << "first "
      << counter.ended("first") << ", second " << counter.ended("second");
  for (const auto& label : {"alone", "other"}) {
    EXPECT_EQ(counter.ended(label), 0) << label;
    EXPECT_TRUE(counter.answers(label)) << label;
  }
  // Pages sharing a process render without the GPU compositor; a page of its own keeps it where
  // the machine has a GPU (a render node), and goes without it where GL would be software.
  auto policy = [&](const std::string& label) {
    return webkit_settings_get_hardware_acceleration_policy(
        webkit_web_view_get_settings(counter.view(label)));
  };
  for (const auto& label : {"first", "second", "other"})
    EXPECT_EQ(policy(label), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) << label;
  EXPECT_EQ(policy("alone") != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
            platform::has_gpu_render_node());
}

}  // namespace
}  // namespace diver::gui_test
