// Native drag and drop through the shell: the paths a drop from another application carries,
// the "drag-drop" event a page gets, and the drag out of window `files` on the fake backend.
#include "shell/drag.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver {
namespace {

using shell::DragDropEvent;
using testing::FakeApp;
using testing::TempDir;

// Each row pairs the raw text of a list with the paths expected from it, so a refused entry shows
// up as a missing path and not as an error. Lines may end in CRLF, in LF alone or, at the end of
// the text, in nothing. Percent escapes are decoded: `100%25.txt` becomes `100%.txt`, while
// `bad%zzescape` and an escaped NUL drop their entry.
TEST(NativeDrop, UriListGivesOnlyLocalFilePaths) {
  struct Case {
    const char* uri_list;
    std::vector<std::string> paths;
  };
  // A refused entry must not take its neighbours with it: the https row still yields `/tmp/z` from
  // its second line.
  const std::vector<Case> cases = {
      {"file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n", {"/tmp/a.txt", "/tmp/b.txt"}},
      {"file:///tmp/Alte%20Briefe/B%C3%BCro", {"/tmp/Alte Briefe/Büro"}},
      {"file:///tmp/100%25.txt\n", {"/tmp/100%.txt"}},
      {"file://localhost/tmp/x\n", {"/tmp/x"}},
      {"# a comment\r\n\r\nfile:///tmp/y\r\n", {"/tmp/y"}},
      // Addresses that are no file of this machine.
      {"https://portal.example/file.pdf\r\nfile:///tmp/z\r\n", {"/tmp/z"}},
      {"file://otherhost/tmp/x\r\n", {}},
      {"file:///tmp/bad%zzescape\r\n", {}},
      {"file:///tmp/nul%00byte\r\n", {}},
      {"tmp/relative\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::paths_from_uri_list(c.uri_list), c.paths) << c.uri_list;
}

TEST(NativeDrop, ReachesThePageOfAWindowThatTakesDropsAsDragDropEvents) {
  FakeApp fake;
  fake.open("files", "app://localhost/files.html");
  // The page listens before the first drag, and what this setup recorded is cleared, so the size
  // check further down counts the four drag events alone.
  ASSERT_TRUE(fake.call("files", "plugin:event|listen", R"({"event":"drag-drop"})"));
  fake.fake().clear_records();

  // One whole gesture in the order a page sees it. Leave has neither paths nor a real position,
  // yet its payload keeps all three keys, with an empty list and 0/0, so a page can read them
  // without checking the type first.
  const std::vector<DragDropEvent> drag = {
      {DragDropEvent::Kind::Enter, {"/tmp/a b.txt"}, {10, 20}},
      {DragDropEvent::Kind::Over, {"/tmp/a b.txt"}, {30, 40}},
      {DragDropEvent::Kind::Drop, {"/tmp/a b.txt"}, {30, 40}},
      {DragDropEvent::Kind::Leave, {}, {0, 0}},
  };
  // True means the window took the drag; the next test expects false for the same call. The pump
  // has to run before the events are read.
  for (const auto& event : drag) ASSERT_TRUE(fake.fake().drag_from_outside("files", event));
  fake.fake().pump();

  const std::vector<const char*> expected = {
      R"({"type":"enter","paths":["/tmp/a b.txt"],"position":{"x":10,"y":20}})",
      R"({"type":"over","paths":["/tmp/a b.txt"],"position":{"x":30,"y":40}})",
      R"({"type":"drop","paths":["/tmp/a b.txt"],"position":{"x":30,"y":40}})",
      R"({"type":"leave","paths":[],"position":{"x":0,"y":0}})",
  };
  auto events = fake.fake().events();
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].target, "files");
    EXPECT_EQ(events[i].event, "drag-drop");
    EXPECT_TRUE(events[i].delivered);
    // Both sides are parsed, so key order and spacing in the payload don't matter.
    EXPECT_EQ(nlohmann::json::parse(events[i].payload_json), nlohmann::json::parse(expected[i]));
  }
}

// The window is built from `WindowOptions` because `drag_drop_enabled` has to be off before it
// exists. The fake then answers false to a drop, and no "drag-drop" event may follow. Other events
// may be recorded, so the loop checks names and not that the list is empty.
TEST(NativeDrop, AWindowWithoutNativeDropsLeavesDragsToItsPage) {
  FakeApp fake;
  shell::WindowOptions options;
  options.label = "main";
  options.url = shell::WebviewUrl::app("index.html");
  options.drag_drop_enabled = false;
  ASSERT_TRUE(fake.app().create_window(std::move(options)));
  EXPECT_FALSE(
      fake.fake().drag_from_outside("main", {DragDropEvent::Kind::Drop, {"/tmp/a.txt"}, {1, 1}}));
  fake.fake().pump();
  for (const auto& event : fake.fake().events()) EXPECT_NE(event.event, "drag-drop");
}

// The file and the folder are really created, since a path that doesn't exist is refused, as the
// next test shows. The space in `Bericht 1.pdf` is there to prove the escaping.
TEST(DragOut, StartsFromWindowFilesWithTheFilesUrisAndMode) {
  TempDir dir;
  testing::write_file(dir / "Bericht 1.pdf", "pdf");
  std::filesystem::create_directory(dir / "Fotos");
  const std::string file = (dir / "Bericht 1.pdf").string();
  const std::string folder = (dir / "Fotos").string();
  // Only the file name is expected in escaped form, `Bericht%201.pdf`; the directory's path goes
  // in front as it stands.
  const std::string uri_base = "file://" + dir.path().string();

  struct Case {
    const char* name;
    nlohmann::json args;
    shell::DragAction action;
  };
  // Without `options` the drag copies. The extra `onEvent` argument of the last row must neither
  // be refused nor change the drag.
  const std::vector<Case> cases = {
      {"copy",
       {{"item", {file, folder}}, {"image", "/tmp/icon.png"}, {"options", {{"mode", "copy"}}}},
       shell::DragAction::Copy},
      {"move",
       {{"item", {file}}, {"image", "/tmp/icon.png"}, {"options", {{"mode", "move"}}}},
       shell::DragAction::Move},
      {"no options", {{"item", {folder}}, {"image", "/tmp/icon.png"}}, shell::DragAction::Copy},
      {"a progress channel beside",
       {{"item", {file}},
        {"image", "/tmp/icon.png"},
        {"options", {{"mode", "move"}}},
        {"onEvent", "__CHANNEL__:7"}},
       shell::DragAction::Move},
  };
  FakeApp fake;
  fake.open("files", "app://localhost/files.html");
  for (const auto& c : cases) {
    // The app is shared by all rows, so the records are cleared for each one; otherwise the check
    // for exactly one drag would fail from the second row on.
    fake.fake().clear_records();
    auto reply = fake.call("files", "plugin:drag|start_drag", c.args.dump());
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(*reply, "null") << c.name;
    auto drags = fake.fake().started_drags();
    ASSERT_EQ(drags.size(), 1u) << c.name;
    EXPECT_EQ(drags[0].label, "files");
    EXPECT_EQ(drags[0].request.action, c.action) << c.name;
    EXPECT_EQ(drags[0].request.icon_path, "/tmp/icon.png");
    std::vector<std::string> uris;
    // Expected URIs are built in the order of `item`, so the comparison also checks that the order
    // is kept. A path that isn't the file can only be the folder here.
    for (const auto& path : c.args["item"])
      uris.push_back(path == file ? uri_base + "/Bericht%201.pdf" : uri_base + "/Fotos");
    EXPECT_EQ(drags[0].request.uris, uris) << c.name;
  }
}

TEST(DragOut, RefusesOtherWindowsBadArgumentsAndBadPaths) {
  TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  const std::string file = (dir / "a.txt").string();
  const std::string missing = (dir / "gone.txt").string();
  // A braced list turns into a JSON array: `args({file})` gives a list of one path and
  // `args({""})` a list holding one empty path. An empty list therefore needs
  // `nlohmann::json::array()`.
  auto args = [](nlohmann::json item, nlohmann::json mode = "copy") {
    return nlohmann::json{{"item", std::move(item)},
                          {"image", "/tmp/icon.png"},
                          {"options", {{"mode", std::move(mode)}}}}
        .dump();
  };
  struct Case {
    const char* label;
    std::string url;
    std::string args;
    std::string error;
  };
  // The first two rows carry valid arguments, so the window alone causes the refusal. In the
  // third, one missing path refuses the whole drag although the other file exists. Two rows are
  // written by hand because `args` always adds an image. The one with a plain string as `item`
  // lacks the image too, yet its error names `item`, so that argument is checked first.
  const std::vector<Case> cases = {
      {"main", "app://localhost/index.html", args({file}), "Command start_drag not allowed by ACL"},
      {"ball", "app://localhost/ball.html", args({file}), "Command start_drag not allowed by ACL"},
      {"files", "app://localhost/files.html", args({file, missing}),
       "no such file or folder: " + missing},
      {"files", "app://localhost/files.html", args({"a.txt"}), "not an absolute path: a.txt"},
      {"files", "app://localhost/files.html", args({""}), "not an absolute path: "},
      {"files", "app://localhost/files.html", args(nlohmann::json::array()),
       "invalid args `item` for command start_drag: expected a list of paths"},
      {"files", "app://localhost/files.html", args({1}),
       "invalid args `item` for command start_drag: expected a list of paths"},
      {"files", "app://localhost/files.html", R"({"item":")" + file + R"("})",
       "invalid args `item` for command start_drag: expected a list of paths"},
      {"files", "app://localhost/files.html", R"({"item":[")" + file + R"("]})",
       "invalid args `image` for command start_drag: expected the path of the drag icon"},
      {"files", "app://localhost/files.html", args({file}, "link"),
       "invalid args `options` for command start_drag: expected the mode \"copy\" or \"move\""},
  };
  FakeApp fake;
  for (const auto& c : cases) {
    // The label "files" recurs in the table, so the window of an earlier row is destroyed before
    // the next one opens under the same label.
    if (auto existing = fake.app().get_window(c.label)) (void)existing->destroy();
    fake.open(c.label, c.url);
    auto reply = fake.call(c.label, "plugin:drag|start_drag", c.args);
    ASSERT_FALSE(reply) << c.label << " " << c.args;
    EXPECT_EQ(reply.error(), c.error) << c.label << " " << c.args;
  }
  // Records aren't cleared in the loop, so this covers every row at once: no refusal may have
  // started a drag.
  EXPECT_TRUE(fake.fake().started_drags().empty());
}

TEST(DragOut, ReportsADragThatCouldNotStart) {
  TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  FakeApp fake;
  fake.open("files", "app://localhost/files.html");
  // The arguments are valid, so the error the page gets is the backend's own text, passed on
  // unchanged. The empty `image` is no argument error either.
  fake.fake().set_failure("start_drag", "the drag could not start");
  nlohmann::json args = {{"item", {(dir / "a.txt").string()}}, {"image", ""}};
  auto reply = fake.call("files", "plugin:drag|start_drag", args.dump());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "the drag could not start");
}

}  // namespace
}  // namespace diver
