// The file-manager window on the real backend: the first opening creates the index and the
// window "Dateien" on its folder, a second one brings the same window back to the front.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "files/file_manager_window.h"
#include "gui_app.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

TEST(FileManagerWindow, OpensDateienOnItsFolderAndComesBackToTheFront) {
  // The index lives in the test home's data folder, made afresh; no user dirs there, so no
  // default roots to scan.
  clear_program_folders();
  GuiApp gui(std::map<std::string, Page>{
      {"/files.html", {"text/html; charset=utf-8", "<!doctype html><p>files</p>"}}});
  shell::GtkBackend& backend = gui.backend();

  ASSERT_TRUE(files::open_file_manager(gui.app(), std::string("/home/me/Alte Briefe")));
  EXPECT_TRUE(std::filesystem::exists(test_home() / "data/ch.diver.desktop/files.sqlite"));
  ASSERT_TRUE(backend.has_window("files"));
  const std::string url = "app://localhost/files.html?path=%2Fhome%2Fme%2FAlte+Briefe";
  EXPECT_TRUE(spin_until([&] { return backend.url("files").value_or("") == url; }))
      << backend.url("files").value_or("");
  WebKitWebView* view = backend.web_view("files");
  ASSERT_NE(view, nullptr);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Dateien");
  EXPECT_TRUE(spin_until([&] {
    return backend.inner_size("files").value_or(shell::PhysicalSize{}) ==
           shell::PhysicalSize{1200, 800};
  })) << backend.inner_size("files")->width
      << "x" << backend.inner_size("files")->height;

  // Out of sight, then opened again on another folder: the same window returns, on its folder.
  ASSERT_TRUE(backend.hide("files").has_value());
  ASSERT_TRUE(spin_until([&] { return !backend.is_visible("files").value_or(true); }));
  ASSERT_TRUE(files::open_file_manager(gui.app(), std::string("/other")));
  EXPECT_TRUE(spin_until([&] { return backend.is_visible("files").value_or(false); }));
  EXPECT_TRUE(spin_until([&] { return backend.is_focused("files").value_or(false); }));
  EXPECT_FALSE(backend.is_minimized("files").value_or(true));
  auto labels = gui.app().window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "files"), 1);
  EXPECT_EQ(backend.web_view("files"), view);
  EXPECT_EQ(backend.url("files").value_or(""), url);
}

// Without a window manager nobody hands a newly mapped window the focus: the keys would keep
// going to `main`, where the user clicked to open the file manager.
TEST(FileManagerWindow, TakesTheFocusFromMainWhenItOpensWithoutAWindowManager) {
  clear_program_folders();
  GuiApp gui(std::map<std::string, Page>{
      {"/index.html", {"text/html; charset=utf-8", "<!doctype html><p>main</p>"}},
      {"/files.html", {"text/html; charset=utf-8", "<!doctype html><p>files</p>"}}});
  shell::GtkBackend& backend = gui.backend();
  ASSERT_NE(gui.open("main", "/index.html"), nullptr);
  ASSERT_TRUE(spin_until([&] {
    (void)backend.set_focus("main");
    return backend.is_focused("main").value_or(false);
  }));

  ASSERT_TRUE(files::open_file_manager(gui.app(), std::string("/home/me")));
  EXPECT_TRUE(spin_until([&] { return backend.is_focused("files").value_or(false); }));
  EXPECT_TRUE(spin_until([&] { return !backend.is_focused("main").value_or(true); }));
}

}  // namespace
}  // namespace diver::gui_test
