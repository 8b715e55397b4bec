// The main window's navigation handlers in the real web view: other sites go to the system's
// handler, portal pages asking for a window open viewers, and only the portal's downloads (its
// addresses, its blobs and data: addresses) go ahead. The portal itself is out of reach here, so
// its addresses load nothing; what counts is what the handlers let the web view do.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "context/app_config.h"
#include "gui_app.h"
#include "navigation/navigation.h"
#include "platform/fake/fake_opener.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

std::map<std::string, Page> start_page() {
  return {{"/index.html", {"text/html", "<!doctype html><p>start</p>"}}};
}

// `path` must bring its own leading slash, since the two texts are simply joined.
std::string portal(const std::string& path) {
  return std::string(context::portal_origin_text()) + path;
}

TEST(MainWindowNavigation, OtherSitesGoToTheSystemHandlerAndPortalWindowsBecomeViewers) {
  GuiApp gui(start_page());
  // Records the addresses handed to the system, so the test can read them back without starting a
  // real browser.
  auto opener = std::make_shared<platform::FakeOpener>();
  ASSERT_TRUE(navigation::manage_navigation(gui.app(), opener));
  WebKitWebView* view =
      gui.open("main", "index.html", navigation::webview_hooks(navigation::WindowKind::Main));

  // Assigning location.href only starts the navigation, so the script returns at once and the
  // handler's answer has to be waited for.
  js(view, "location.href = 'https://elsewhere.example/page?q=1'; return null;");
  ASSERT_TRUE(spin_until([&] { return !opener->opened().empty(); }));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://elsewhere.example/page?q=1"});
  EXPECT_EQ(js(view, "return location.href;"), "app://localhost/index.html");
  EXPECT_EQ(gui.backend().url("main").value_or(""), "app://localhost/index.html");

  // The same address is opened twice: each call must make a viewer of its own, numbered upwards,
  // rather than reuse the first. The page gets null from window.open although a window appears.
  // Dumping the address as JSON turns it into a quoted script string.
  for (const char* label : {"viewer-1", "viewer-2"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(js(view, "return window.open(" + json(portal("/akten?id=7")).dump() + ") === null;"),
              true);
    ASSERT_TRUE(spin_until([&] { return gui.backend().has_window(label); }));
    WebKitWebView* viewer = gui.backend().web_view(label);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(viewer));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Diver");
    // The size is polled because a new window may get its final size only after some turns of the
    // event loop.
    EXPECT_TRUE(spin_until([&] {
      return gui.backend().inner_size(label).value_or(shell::PhysicalSize{}) ==
             shell::PhysicalSize{1100, 800};
    }));
    // The portal is out of reach here, so the viewer asks for its page and never shows it.
    const char* asked = webkit_web_view_get_uri(viewer);
    EXPECT_EQ(std::string(asked ? asked : ""), portal("/akten?id=7"));
    EXPECT_EQ(gui.backend().url(label).value_or("-"), "");
  }
  // Two calls made exactly two viewers, the main page stayed where it was, and the opener still
  // holds only the first address: portal windows did not go to the system as well.
  EXPECT_FALSE(gui.backend().has_window("viewer-3"));
  EXPECT_EQ(js(view, "return location.href;"), "app://localhost/index.html");
  EXPECT_EQ(opener->opened().size(), 1u);
}

// What one download's signals reported. An error that is still empty once finished is set means
// the download succeeded.
struct DownloadRecord {
  std::string destination;
  bool finished = false;
  std::optional<int> error;
};

// Gives the download the file its record names; TRUE ends the signal here, so no later handler
// chooses another place.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer data) {
  webkit_download_set_destination(download,
                                  static_cast<DownloadRecord*>(data)->destination.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  // A failure without a GError is kept as -1, so that error is set for every failure.
  static_cast<DownloadRecord*>(data)->error = error ? error->code : -1;
}

void on_finished(WebKitDownload*, gpointer data) {
  static_cast<DownloadRecord*>(data)->finished = true;
}

// The error code tells a refusal from a network failure: a download the handlers stop ends as
// cancelled by the user, while one they let through to the unreachable portal fails with some
// other code.
TEST(MainWindowDownloads, OnlyThePortalItsBlobsAndDataAddressesDownload) {
  GuiApp gui(start_page());
  WebKitWebView* view =
      gui.open("main", "index.html", navigation::webview_hooks(navigation::WindowKind::Main));
  testing::TempDir folder;

  enum class Outcome { Saved, Refused, AllowedButUnreachable };
  struct Case {
    std::string url;
    Outcome outcome;
  };
  // The data: address carries its own content, so it can be saved without a network. The two blob
  // addresses differ only in the origin inside them, which is what decides. The app page is
  // refused although this app serves it.
  const Case cases[] = {
      {"data:text/plain;base64,aGVsbG8=", Outcome::Saved},
      {portal("/dokumente/bericht.pdf"), Outcome::AllowedButUnreachable},
      {"blob:" + portal("/4d1c0e2a-1b7e-4c57-9f0e-2a1d5c3b7e60"), Outcome::AllowedButUnreachable},
      {"blob:app://localhost/4d1c0e2a-1b7e-4c57-9f0e-2a1d5c3b7e60", Outcome::Refused},
      {"app://localhost/index.html", Outcome::Refused},
      {"https://elsewhere.example/bericht.pdf", Outcome::Refused},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    DownloadRecord record;
    record.destination = (folder.path() / ("download-" + std::to_string(n++))).string();
    // The signals are connected before the event loop runs again, so none of them can be missed.
    WebKitDownload* download = webkit_web_view_download_uri(view, c.url.c_str());
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &record);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &record);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &record);
    // Every download ends with "finished", a failed one too.
    EXPECT_TRUE(spin_until([&] { return record.finished; }));
    // The record lives only for this round of the loop. Disconnecting keeps a download that
    // outlasted the wait from writing into it later; the reference returned by the download call
    // is then given back.
    g_signal_handlers_disconnect_by_data(download, &record);
    g_object_unref(download);

    switch (c.outcome) {
      case Outcome::Saved: {
        // The streamed error is read only when the check fails, which is when there is one.
        EXPECT_FALSE(record.error.has_value()) << *record.error;
        EXPECT_EQ(testing::read_file(record.destination), "hello");
        break;
      }
      case Outcome::Refused:
        // An empty error does not equal the code, so a download that went through fails here too.
        EXPECT_EQ(record.error, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        break;
      case Outcome::AllowedButUnreachable:
        // This has to stop the test, as the next line reads the error's value.
        ASSERT_TRUE(record.error.has_value());
        EXPECT_NE(*record.error, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        break;
    }
  }
}

}  // namespace
}  // namespace diver::gui_test
