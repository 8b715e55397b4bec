// Item operations of the file manager page in the running program: a file dragged from the main
// view onto a folder of the second pane is moved on disk through the real commands.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "gui_app.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

TEST(FilesOps, MovesAFileDraggedOntoAFolderOfTheSecondPane) {
  clear_program_folders();
  const std::filesystem::path folder = test_home() / "Ziehen";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "Ablage");
  diver::testing::write_file(folder / "Bericht.txt", "Bericht");
  drive_file_manager(
      fmt::format("diver-files-ops-test-{}", ::getpid()), folder, 2, [&](WebKitWebView* view) {
        js(view,
           "document.querySelector('button[aria-label=\"Zwei Dateibereiche\"]').click(); return "
           "null;");
        ASSERT_TRUE(spin_until(
            [&] {
              return run_js(view,
                            "return document.querySelector('.second-pane "
                            ".item[aria-label=\"Ablage\"]') !== null;")
                         .value_or(json()) == true;
            },
            std::chrono::seconds(30)));
        // The drag as the web view delivers it: start on the item, over and drop on the
        // folder row, then the end, all carrying one data transfer.
        const json dropped = js(view, R"(
            const source = document.querySelector('.file-view .item[aria-label="Bericht.txt"]');
            const target = document.querySelector('.second-pane .item[aria-label="Ablage"]');
            const data = new DataTransfer();
            const fire = (element, type) => {
              const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data });
              element.dispatchEvent(event);
              return event.defaultPrevented;
            };
            fire(source, 'dragstart');
            const accepted = fire(target, 'dragover');
            fire(target, 'drop');
            fire(source, 'dragend');
            return accepted;)");
        EXPECT_EQ(dropped, true);
        EXPECT_TRUE(spin_until(
            [&] {
              return std::filesystem::exists(folder / "Ablage" / "Bericht.txt") &&
                     !std::filesystem::exists(folder / "Bericht.txt");
            },
            std::chrono::seconds(30)));
        EXPECT_TRUE(spin_until(
            [&] {
              return run_js(view,
                            "const text = document.querySelector('.toasts "
                            "[role=status] .toast-text'); return text ? text.textContent : '';")
                         .value_or(json()) == "1 Objekt bewegt";
            },
            std::chrono::seconds(30)));
      });
}

}  // namespace
}  // namespace diver::gui_test
