// The PDF preview of the file manager page in the running program: the real preview command
// hands the page the file, and pdf.js, with its parser in the module worker served from the
// embedded assets, draws the first page onto a canvas.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui_app.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

TEST(FilesPdf, QuickLookDrawsThePdfThroughTheWorker) {
  clear_program_folders();
  const std::filesystem::path folder = test_home() / "Pläne";
  std::filesystem::create_directories(folder);
  diver::testing::write_file(folder / "Grundriss.pdf", red_rectangle_pdf());
  drive_file_manager(
      fmt::format("diver-files-pdf-test-{}", ::getpid()), folder, 1, [&](WebKitWebView* view) {
        // Select the file and press Space on the view, as a person would.
        js(view, R"(
            document.querySelector('.file-view .item[data-path]').click();
            return null;)");
        ASSERT_TRUE(spin_until([&] {
          return run_js(view, R"(
              const selected = document.querySelector('.file-view .item[data-selected]');
              return selected !== null && document.activeElement.classList.contains('file-view');)")
                     .value_or(json()) == true;
        })) << "the file was not selected";
        js(view, R"(
            const options = { key: ' ', code: 'Space', bubbles: true, cancelable: true };
            document.activeElement.dispatchEvent(new KeyboardEvent('keydown', options));
            return null;)");
        ASSERT_TRUE(spin_until([&] {
          return run_js(view, "return document.querySelector('[role=dialog]') !== null;")
                     .value_or(json()) == true;
        })) << "the quick look did not open";
        EXPECT_EQ(
            js(view, "return document.querySelector('[role=dialog]').getAttribute('aria-label');"),
            "Vorschau von Grundriss.pdf");

        const bool drawn = spin_until(
            [&] {
              auto state = run_js(view, R"(
                  const box = document.querySelector('.preview-pdf');
                  if (box === null) return 'waiting';
                  if (box.querySelector('.preview-error') !== null) return box.textContent;
                  return box.dataset.drawn === 'true' ? 'drawn' : 'waiting';)");
              if (state.has_value() && *state != "waiting" && *state != "drawn")
                ADD_FAILURE() << "the preview failed: " << state->dump();
              return state.has_value() && *state != "waiting";
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(drawn) << "the PDF preview did not draw";

        // The middle of the page is the red rectangle, its corner the white page.
        json pixels = js(view, R"(
            const canvas = document.querySelector('.preview-pdf canvas');
            const context = canvas.getContext('2d');
            const at = (x, y) => [...context.getImageData(x, y, 1, 1).data];
            return { width: canvas.width, height: canvas.height,
                     middle: at(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2)),
                     corner: at(2, 2) };)");
        ASSERT_TRUE(pixels.is_object()) << pixels.dump();
        EXPECT_GT(pixels["width"].get<int>(), 1);
        EXPECT_NEAR(pixels["width"].get<double>() / pixels["height"].get<double>(), 1.5, 0.02);
        const auto middle = pixels["middle"].get<std::vector<int>>();
        const auto corner = pixels["corner"].get<std::vector<int>>();
        EXPECT_GT(middle[0], 200) << pixels.dump();
        EXPECT_LT(middle[1], 60) << pixels.dump();
        EXPECT_LT(middle[2], 60) << pixels.dump();
        EXPECT_GT(corner[0], 240) << pixels.dump();
        EXPECT_GT(corner[1], 240) << pixels.dump();
        EXPECT_GT(corner[2], 240) << pixels.dump();
        // pdf.js falls back to parsing on the page itself, by importing the worker script,
        // when the worker cannot start; that fallback leaves its mark on the page's globals.
        EXPECT_EQ(js(view, "return typeof globalThis.pdfjsWorker;"), "undefined");
        // The worker script is one of the embedded assets, named in the tools' chunk, and is
        // served as a script.
        json worker = js(view, R"(
            const find = (url, pattern) => fetch(url).then((answer) => answer.text())
                .then((text) => (text.match(pattern) ?? [null])[0]);
            const entry = document.querySelector('script[type=module][src]').src;
            return find(entry, /pdf_tools-[\w-]+\.js/).then((chunk) => {
              if (chunk === null) return 'the page names no PDF tools';
              return find('/assets/' + chunk, /pdf\.worker\.min-[\w-]+\.mjs/);
            }).then((name) => {
              if (name === null || name.startsWith('the ')) return name ?? 'no worker script named';
              return fetch('/assets/' + name).then((answer) =>
                  answer.ok ? answer.headers.get('content-type') : 'status ' + answer.status);
            });)");
        EXPECT_EQ(worker, "text/javascript");
      });
}

}  // namespace
}  // namespace diver::gui_test
