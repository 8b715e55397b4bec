// The update window in the running program on the real backend: its fixed dialog frame, the
// page's calls of the updates commands through the bridge, and the close rules.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gui_app.h"
#include "updates/updates.h"
#include "updates/window.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// {"value": the reply} or {"error": the rejection's text}.
json call(WebKitWebView* view, const std::string& command) {
  return js(view, fmt::format(R"(
      try {{ return {{value: (await window.bridge.invoke('plugin:updates|{}', {{}})) ?? null}}; }}
      catch (e) {{ return {{error: (e && e.message) || String(e)}}; }})",
                              command));
}

void drive(const shell::App& app, shell::GtkBackend& backend) {
  auto updates = app.state<Updates>();
  const updates::Release release{"0.14.0", "Schneller", "2026-10-22T09:00:00+02:00",
                                 "https://dl.example/diver-desktop", "c2ln"};
  {
    std::lock_guard lock(updates->mutex);
    updates->pending = PendingUpdate{release, updates::release_info(release)};
    updates->status = CheckStatus{CheckStatus::Kind::Idle, {}};
  }
  updates::open_update_window(app);
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(spin_until(
      [&] {
        view = backend.web_view("update");
        return view != nullptr &&
               run_js(view, "return typeof window.bridge;").value_or(json()) == "object";
      },
      std::chrono::seconds(60)))
      << "the update page did not load";
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Update");
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
  EXPECT_TRUE(spin_until([&] {
    return backend.inner_size("update").value_or(shell::PhysicalSize{}) ==
           shell::PhysicalSize{440, 380};
  }));
  EXPECT_TRUE(spin_until([&] { return backend.is_visible("update").value_or(false); }));

  EXPECT_EQ(call(view, "update_state"),
            json::parse(R"({"value":{"phase":"available","current":"0.13.0","version":"0.14.0",
                            "notes":"Schneller","date":"2026-10-22","message":null}})"));

  // While the installation verifies, neither the close button nor the page closes the window.
  {
    std::lock_guard lock(updates->mutex);
    updates->installing = true;
  }
  (void)backend.close("update");
  EXPECT_EQ(call(view, "update_dismiss"), json({{"error", "Das Update wird gerade installiert."}}));
  EXPECT_TRUE(backend.has_window("update"));
  {
    std::lock_guard lock(updates->mutex);
    updates->installing = false;
    EXPECT_EQ(updates->dismissed_version, std::nullopt);
  }

  // Dismissed from the page: the window goes and the release is remembered as dismissed.
  // The page goes with its window, so nothing waits in it for the reply.
  ASSERT_TRUE(backend.eval("update", "window.bridge.invoke('plugin:updates|update_dismiss', {});"));
  EXPECT_TRUE(spin_until([&] { return !backend.has_window("update"); }));
  std::lock_guard lock(updates->mutex);
  EXPECT_EQ(updates->dismissed_version, "0.14.0");
}

TEST(UpdateWindow, ShowsTheReleaseAndClosesOnlyWhenNothingIsInstalling) {
  clear_program_folders();
  bool drove = false;
  const int code =
      run_program_and_drive(fmt::format("diver-update-window-test-{}", ::getpid()), drive, &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace diver::gui_test
