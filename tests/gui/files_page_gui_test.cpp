// The file manager page in the running program: it lists a folder through the real commands,
// and what it keeps in local storage is still there at the next start.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_manager_window.h"
#include "gui_app.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// Opens the file manager on `folder` and waits until its page has drawn `count` items.
WebKitWebView* open_page_on(const shell::App& app, shell::GtkBackend& backend,
                            const std::filesystem::path& folder, std::size_t count) {
  if (!files::open_file_manager(app, folder.string())) {
    ADD_FAILURE() << "the file manager did not open";
    return nullptr;
  }
  WebKitWebView* view = nullptr;
  const bool drawn = spin_until(
      [&] {
        view = backend.web_view("files");
        if (view == nullptr) return false;
        auto items =
            run_js(view, "return document.querySelectorAll('.file-view .item[data-path]').length;");
        return items.has_value() && *items == count;
      },
      std::chrono::seconds(60));
  if (!drawn) {
    ADD_FAILURE() << "the page did not draw " << count << " items";
    return nullptr;
  }
  return view;
}

std::filesystem::path make_fixture() {
  const std::filesystem::path folder = test_home() / "Ablage";
  std::filesystem::create_directories(folder / "Unterordner");
  diver::testing::write_file(folder / "Angebot.pdf", "%PDF-1.4");
  diver::testing::write_file(folder / "notizen 2026.txt", "Notizen");
  diver::testing::write_file(folder / ".versteckt", "hidden");
  return folder;
}

TEST(FilesPage, ListsAFolderThroughTheRealCommands) {
  clear_program_folders();
  const std::filesystem::path folder = make_fixture();
  bool drove = false;
  const int code = run_program_and_drive(
      fmt::format("diver-files-page-test-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        WebKitWebView* view = open_page_on(app, backend, folder, 3);
        ASSERT_NE(view, nullptr);
        json names = js(view, R"(
            return [...document.querySelectorAll('.file-view .item[data-path]')]
                .map((item) => item.getAttribute('data-path'));)");
        ASSERT_TRUE(names.is_array()) << names.dump();
        std::vector<std::string> listed = names.get<std::vector<std::string>>();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{(folder / "Angebot.pdf").string(),
                                                    (folder / "Unterordner").string(),
                                                    (folder / "notizen 2026.txt").string()}));
        EXPECT_EQ(js(view, "return document.title;"), "Dateien – Diver");
        EXPECT_EQ(
            js(view,
               "return document.querySelector('[role=tab][aria-selected=true]').textContent;"),
            "Ablage");
        EXPECT_EQ(js(view, "return document.querySelector('.toolbar-status').textContent;"),
                  "3 Objekte");
      },
      &drove);
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

// The page keeps its settings in local storage; a web view whose data ends with the process
// would start every time on the defaults.
TEST(FilesPage, KeepsItsSettingsAcrossARestart) {
  clear_program_folders();
  const std::filesystem::path folder = make_fixture();
  bool drove = false;
  int code = run_program_and_drive(
      fmt::format("diver-files-page-store-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        WebKitWebView* view = open_page_on(app, backend, folder, 3);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(js(view, "return document.querySelector('.file-view.view-grid') !== null;"),
                  true);
        js(view, "document.querySelector('button[aria-label=\"Liste\"]').click(); return null;");
        EXPECT_TRUE(spin_until([&] {
          return run_js(view, "return localStorage.getItem('filesSystem.viewMode');")
                     .value_or(json()) == "list";
        }));
      },
      &drove);
  ASSERT_TRUE(drove);
  ASSERT_EQ(code, 0);

  drove = false;
  code = run_program_and_drive(
      fmt::format("diver-files-page-store-again-{}", ::getpid()),
      [&](const shell::App& app, shell::GtkBackend& backend) {
        WebKitWebView* view = open_page_on(app, backend, folder, 3);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(js(view, "return localStorage.getItem('filesSystem.viewMode');"), "list");
        EXPECT_EQ(js(view, "return document.querySelector('.file-view.view-list') !== null;"),
                  true);
      },
      &drove);
  EXPECT_TRUE(drove);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace diver::gui_test
