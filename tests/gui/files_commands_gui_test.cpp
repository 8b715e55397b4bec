// The files commands in the running program, called the way the file-manager page calls them:
// through the bridge of window `files`, on the real backend, with the real index, session bus
// and mount table of this machine.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "files/file_manager_window.h"
#include "gui_app.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// The reply of one command, or {"error": its text}.
json call(WebKitWebView* view, const std::string& command, const json& args) {
  // Doubled braces are fmt's escape for literal ones; the two {} take the command name and the
  // arguments, whose JSON text also reads as a JavaScript literal. Catching the rejection in the
  // page turns a refused command into ordinary data that a test can check for `error`.
  return js(view, fmt::format(R"(
      try {{ return await window.bridge.invoke('plugin:files|{}', {}); }}
      catch (e) {{ return {{error: String(e)}}; }})",
                              command, args.dump()));
}

// The steps build on each other: search, tags and project all work on the rows that the scan puts
// into the index. It returns void because the ASSERT macros leave a function with a plain return.
void drive(const shell::App& app, shell::GtkBackend& backend) {
  const std::filesystem::path projects = test_home() / "Projekte";
  std::filesystem::create_directories(projects / "Berichte 2026");
  diver::testing::write_file(projects / "Berichte 2026/report 100%.txt", "numbers");
  // The decoy for the search below: this name contains 100 but not "100%", so it would turn up too
  // if the percent sign were a wildcard.
  diver::testing::write_file(projects / "report 1000.txt", "more numbers");

  ASSERT_TRUE(files::open_file_manager(app, test_home().string()));
  WebKitWebView* view = nullptr;
  // The web view can exist before its page has run, so each round fetches it anew and asks for the
  // bridge object; a script without a result counts as null, thus as not yet loaded.
  ASSERT_TRUE(spin_until(
      [&] {
        view = backend.web_view("files");
        return view != nullptr &&
               run_js(view, "return typeof window.bridge;").value_or(json()) == "object";
      },
      std::chrono::seconds(60)))
      << "the file manager did not load";

  json info = call(view, "get_system_info", json::object());
  ASSERT_TRUE(info.contains("drives")) << info.dump();
  EXPECT_TRUE(info["drives"].is_array());
  EXPECT_EQ(info["shortcuts"]["Home"], test_home().string()) << info.dump();

  // The lower-case "proj" has to find "Projekte", so case must not matter.
  json suggested = call(view, "suggest_directory_paths",
                        {{"query", "~/proj"}, {"currentPath", "home"}, {"limit", 9}});
  ASSERT_TRUE(suggested.is_array() && !suggested.empty()) << suggested.dump();
  EXPECT_EQ(suggested[0], json({{"path", projects.string()}, {"name", "Projekte"}}));
  // The outer blanks, the quotes and the trailing slash must go, and ~ must become the home
  // folder.
  EXPECT_EQ(call(view, "resolve_directory_path",
                 {{"path", " \"~/Projekte/Berichte 2026/\" "}, {"currentPath", "home"}}),
            (projects / "Berichte 2026").string());

  // Four includes the scanned folder itself: Projekte, Berichte 2026 and the two reports.
  json scanned = call(view, "scan_directory", {{"path", projects.string()}});
  EXPECT_EQ(scanned, fmt::format("Successfully scanned 4 files and started watcher in {}",
                                 projects.string()));

  // The user's text is matched literally: "100%" is no wildcard.
  json found = call(view, "search_files", {{"query", "100%"}});
  ASSERT_TRUE(found.is_array()) << found.dump();
  ASSERT_EQ(found.size(), 1u) << found.dump();
  const std::string report = (projects / "Berichte 2026/report 100%.txt").string();
  EXPECT_EQ(found[0]["path"], report);

  EXPECT_TRUE(call(view, "add_tag_to_path", {{"path", report}, {"tagName", "Wichtig"}}).is_null());
  json tags = call(view, "get_all_tags", json::object());
  ASSERT_EQ(tags.size(), 1u) << tags.dump();
  EXPECT_EQ(tags[0]["name"], "Wichtig");
  json project = call(view, "create_project", {{"name", "Jahresbericht"}});
  ASSERT_TRUE(project.contains("id")) << project.dump();
  EXPECT_TRUE(call(view, "assign_project_to_path", {{"path", report}, {"projectId", project["id"]}})
                  .is_null());
  json members = call(view, "get_project_files", {{"projectId", project["id"]}});
  ASSERT_EQ(members.size(), 1u) << members.dump();
  EXPECT_EQ(members[0]["path"], report);
  // Still four files: tagging and assigning used the row the report already had.
  EXPECT_EQ(call(view, "get_db_stats", json::object()),
            json::parse(R"({"files_count": 4, "projects_count": 1, "tags_count": 1})"));
  // A path text that is no absolute path never becomes an index row.
  EXPECT_TRUE(call(view, "add_tag_to_path", {{"path", "Projekte/x"}, {"tagName", "Wichtig"}})
                  .contains("error"));
}

TEST(FilesCommands, TheFileManagerPageResolvesScansSearchesAndTagsThroughTheBridge) {
  clear_program_folders();
  bool drove = false;
  const int code =
      run_program_and_drive(fmt::format("diver-files-commands-test-{}", ::getpid()), drive, &drove);
  // Checked apart from the exit code, which could be 0 even if `drive` was never called.
  EXPECT_TRUE(drove) << "the program ended before the test ran";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace diver::gui_test
