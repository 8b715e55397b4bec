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

#include "gui_app.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// Both tests open this folder. It gets four entries, of which the page is expected to show three,
// so the tests pass 3 as the item count. Creating a directory that exists is no error, so the
// second test can call this again under the same home.
std::filesystem::path make_fixture() {
  const std::filesystem::path folder = test_home() / "Ablage";
  std::filesystem::create_directories(folder / "Unterordner");
  diver::testing::write_file(folder / "Angebot.pdf", "%PDF-1.4");
  diver::testing::write_file(folder / "notizen 2026.txt", "Notizen");
  // The leading dot is what keeps this entry out of the listing; the first test fails if its path
  // turns up among the names.
  diver::testing::write_file(folder / ".versteckt", "hidden");
  return folder;
}

TEST(FilesPage, ListsAFolderThroughTheRealCommands) {
  clear_program_folders();
  const std::filesystem::path folder = make_fixture();
  drive_file_manager(
      fmt::format("diver-files-page-test-{}", ::getpid()), folder, 3, [&](WebKitWebView* view) {
        json names = js(view, R"(
            return [...document.querySelectorAll('.file-view .item[data-path]')]
                .map((item) => item.getAttribute('data-path'));)");
        // Converting anything but an array to a vector would throw, so the type is checked first
        // and the value printed.
        ASSERT_TRUE(names.is_array()) << names.dump();
        std::vector<std::string> listed = names.get<std::vector<std::string>>();
        // The order on screen is not under test. Sorting goes by bytes, so capitals come before
        // small letters: "Angebot.pdf", "Unterordner", then "notizen 2026.txt", and the expected
        // list has to be written in that order.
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
      });
}

// The page keeps its settings in local storage; a web view whose data ends with the process
// would start every time on the defaults.
TEST(FilesPage, KeepsItsSettingsAcrossARestart) {
  clear_program_folders();
  const std::filesystem::path folder = make_fixture();
  // Asserted because the second start only means something if the first one really ran and stored
  // the setting.
  ASSERT_TRUE(drive_file_manager(
      fmt::format("diver-files-page-store-{}", ::getpid()), folder, 3, [&](WebKitWebView* view) {
        // The page has to start in the grid view, otherwise finding the list view later would not
        // prove that the click was remembered.
        EXPECT_EQ(js(view, "return document.querySelector('.file-view.view-grid') !== null;"),
                  true);
        js(view, "document.querySelector('button[aria-label=\"Liste\"]').click(); return null;");
        // Waits for the stored value before the callback returns. A script without a result
        // becomes a null value, which differs from "list", so the polling goes on.
        EXPECT_TRUE(spin_until([&] {
          return run_js(view, "return localStorage.getItem('filesSystem.viewMode');")
                     .value_or(json()) == "list";
        }));
      }));

  drive_file_manager(
      fmt::format("diver-files-page-store-again-{}", ::getpid()), folder, 3,
      [&](WebKitWebView* view) {
        // The stored value alone would not show that the page reads it at start, so the view drawn
        // from it is checked as well.
        EXPECT_EQ(js(view, "return localStorage.getItem('filesSystem.viewMode');"), "list");
        EXPECT_EQ(js(view, "return document.querySelector('.file-view.view-list') !== null;"),
                  true);
      });
}

}  // namespace
}  // namespace diver::gui_test
