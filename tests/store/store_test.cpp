// The settings file: strict reading (any fault gives the whole default document), the exact
// written form, and saving only what changed.
#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "logging/log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::store {
namespace {

using testing::read_file;
using testing::write_file;

// One faulty text. The name becomes part of the test's name, which googletest allows to hold only
// letters, digits and underscores.
struct DefaultCase {
  const char* name;
  std::string text;
};

class GivesDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(GivesDefaults, TheWholeDocument) {
  // Here the parser just reports failure; turning that into the default document is left to
  // read_desktop_state(), tested further down.
  auto parsed = parse_desktop_state(GetParam().text);
  EXPECT_FALSE(parsed.has_value()) << GetParam().text;
}

// Many entries carry a valid "lastMode": "app" beside the fault, so a parser that kept the good
// parts would be noticed by returning a document. Modes are case sensitive: "App" is refused
// although "app" is accepted. A duplicate key counts as a fault even when both values are equal,
// at the top level and inside "ball".
INSTANTIATE_TEST_SUITE_P(
    Faults, GivesDefaults,
    ::testing::Values(
        DefaultCase{"ByteOrderMark", "\xEF\xBB\xBF{\"lastMode\": \"app\"}"},
        DefaultCase{"DuplicateKey", R"({"lastMode": "app", "lastMode": "app"})"},
        DefaultCase{"NestedDuplicateKey", R"({"ball": {"peek": false, "peek": false}})"},
        DefaultCase{"TrailingText", R"({"lastMode": "app"} x)"},
        DefaultCase{"SecondValue", R"({"lastMode": "app"} {})"},
        DefaultCase{"NullForABool", R"({"lastMode": "app", "ball": {"enabled": null}})"},
        DefaultCase{"TrailingComma", R"({"lastMode": "app",})"},
        DefaultCase{"Comment", "{\"lastMode\": \"app\" /* c */}"},
        DefaultCase{"UnknownEdge", R"({"lastMode": "app", "ball": {"edge": "middle"}})"},
        DefaultCase{"NumberForBadge", R"({"lastMode": "app", "ball": {"badge": 3}})"},
        DefaultCase{"FrameWithoutHeight",
                    R"({"lastMode": "app", "ball": {"frame": {"x": 1, "y": 2, "width": 3}}})"},
        DefaultCase{"MainFrameWithoutHeight",
                    R"({"lastMode": "app", "mainFrame": {"x": 1, "y": 2, "width": 3}})"},
        DefaultCase{"NullMode", R"({"lastMode": null})"},
        DefaultCase{"UnknownMode", R"({"lastMode": "App"})"},
        DefaultCase{"NullBall", R"({"lastMode": "app", "ball": null})"},
        DefaultCase{"ActionsWithANumber", R"({"lastMode": "app", "ball": {"actions": ["a", 1]}})"},
        DefaultCase{"NumberForShortcut", R"({"lastMode": "app", "ballShortcut": 5})"},
        DefaultCase{"Empty", ""}, DefaultCase{"TopLevelNull", "null"},
        DefaultCase{"TopLevelArray", "[]"}, DefaultCase{"TopLevelText", "\"app\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StoreReading, AbsentKeysTakeTheirDefaults) {
  // An unknown key such as "theme" is ignored rather than refused, and an empty "ball" leaves each
  // of its members at the default.
  auto parsed = parse_desktop_state(R"({"ball": {}, "theme": "dark"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, Stored{});
  EXPECT_TRUE(parsed->ball.enabled);
  EXPECT_TRUE(parsed->ball.always_on_top);
  EXPECT_TRUE(parsed->ball.peek);
  EXPECT_EQ(parsed->ball.badge, BadgeMode::Messages);
  EXPECT_EQ(parsed->last_mode, mode::WindowMode::Auth);
}

TEST(StoreReading, BadgeTextsItDoesNotKnowMeanMessages) {
  // Unknown text and null fall back to Messages without spoiling the document. A number is
  // different: it makes the whole document fail, as the NumberForBadge case shows.
  for (const char* badge : {R"("Messages")", R"("foo")", R"("")", "null"}) {
    auto parsed = parse_desktop_state(std::string(R"({"ball": {"badge": )") + badge + "}}");
    ASSERT_TRUE(parsed) << badge;
    EXPECT_EQ(parsed->ball.badge, BadgeMode::Messages) << badge;
  }
  auto both = parse_desktop_state(R"({"ball": {"badge": "both"}})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->ball.badge, BadgeMode::Both);
}

TEST(StoreReading, ReadsEveryMember) {
  auto parsed = parse_desktop_state(R"({
    "ball": {"frame": {"x": 1.5, "y": -2, "width": 88, "height": 8.8e1}, "edge": "right",
             "enabled": false, "alwaysOnTop": false, "peek": false, "actions": [],
             "badge": "none"},
    "ballShortcut": "Control+Alt+B", "lastMode": "app",
    "mainFrame": {"x": 100, "y": 50, "width": 1000, "height": 800}})");
  ASSERT_TRUE(parsed);
  Stored expected;
  expected.ball.frame = windows::Rect{1.5, -2, 88, 88};
  expected.ball.edge = BallEdge::Right;
  expected.ball.enabled = false;
  expected.ball.always_on_top = false;
  expected.ball.peek = false;
  // An empty list is not the same as no list: the optional holds a vector without elements, while
  // an absent key leaves it unset.
  expected.ball.actions = std::vector<std::string>{};
  expected.ball.badge = BadgeMode::None;
  expected.ball_shortcut = "Control+Alt+B";
  expected.last_mode = mode::WindowMode::App;
  // The text has no "maximized" member, and its absence reads as false.
  expected.main_frame = windows::Frame{100, 50, 1000, 800, false};
  EXPECT_EQ(*parsed, expected);
}

TEST(StoreWriting, TheDefaultsInTheirExactForm) {
  // Unset optionals are written as null instead of being left out, so the file shows its keys even
  // with nothing set. The text ends at the closing brace, without a newline.
  EXPECT_EQ(render_desktop_state(Stored{}),
            "{\n"
            "  \"ball\": {\n"
            "    \"frame\": null,\n"
            "    \"edge\": null,\n"
            "    \"enabled\": true,\n"
            "    \"alwaysOnTop\": true,\n"
            "    \"peek\": true,\n"
            "    \"actions\": null,\n"
            "    \"badge\": \"messages\"\n"
            "  },\n"
            "  \"ballShortcut\": null,\n"
            "  \"lastMode\": \"auth\",\n"
            "  \"mainFrame\": null\n"
            "}");
}

TEST(StoreWriting, EveryMemberInItsExactFormAndBackAgain) {
  Stored document;
  // Coordinates are written as floating point: the whole number 1816 becomes 1816.0, while 395.25
  // and 0.1 keep their short form.
  document.ball.frame = windows::Rect{1816, 395.25, 88, 88};
  document.ball.edge = BallEdge::Right;
  document.ball.actions = std::vector<std::string>{"files", "chat"};
  document.ball.badge = BadgeMode::Notifications;
  document.ball_shortcut = "Control+\"X\"";
  document.last_mode = mode::WindowMode::App;
  document.main_frame = windows::Frame{100, 0.1, 1440, 900, true};
  const std::string text = render_desktop_state(document);
  EXPECT_EQ(text,
            "{\n"
            "  \"ball\": {\n"
            "    \"frame\": {\n"
            "      \"x\": 1816.0,\n"
            "      \"y\": 395.25,\n"
            "      \"width\": 88.0,\n"
            "      \"height\": 88.0\n"
            "    },\n"
            "    \"edge\": \"right\",\n"
            "    \"enabled\": true,\n"
            "    \"alwaysOnTop\": true,\n"
            "    \"peek\": true,\n"
            "    \"actions\": [\n"
            "      \"files\",\n"
            "      \"chat\"\n"
            "    ],\n"
            "    \"badge\": \"notifications\"\n"
            "  },\n"
            "  \"ballShortcut\": \"Control+\\\"X\\\"\",\n"
            "  \"lastMode\": \"app\",\n"
            "  \"mainFrame\": {\n"
            "    \"x\": 100.0,\n"
            "    \"y\": 0.1,\n"
            "    \"width\": 1440.0,\n"
            "    \"height\": 900.0,\n"
            "    \"maximized\": true\n"
            "  }\n"
            "}");
  // Reading the text back must give an equal document; 0.1 has no exact binary form, so this also
  // needs digits enough to restore the same double.
  EXPECT_EQ(parse_desktop_state(text), document);
}

TEST(StoreWriting, AnEmptyActionListStaysAList) {
  Stored document;
  document.ball.actions = std::vector<std::string>{};
  const std::string text = render_desktop_state(document);
  // Written as null, the list would read back as unset and the comparison below would fail.
  EXPECT_NE(text.find("\"actions\": [],\n"), std::string::npos) << text;
  EXPECT_EQ(parse_desktop_state(text), document);
}

TEST(StoreLoading, MissingFolderFileOrValidity) {
  testing::TempDir dir;
  auto none = read_desktop_state(std::nullopt);
  EXPECT_FALSE(none.path);
  EXPECT_EQ(none.document, Stored{});

  auto missing = read_desktop_state(dir.path());
  // The path is returned though nothing exists there yet, so a later save can know its target.
  EXPECT_EQ(missing.path, dir / "desktop-state.json");
  EXPECT_EQ(missing.document, Stored{});

  write_file(dir / "desktop-state.json", R"({"lastMode": "app"})");
  EXPECT_EQ(read_desktop_state(dir.path()).document.last_mode, mode::WindowMode::App);
  write_file(dir / "desktop-state.json", R"({"lastMode": "app", "lastMode": "auth"})");
  EXPECT_EQ(read_desktop_state(dir.path()).document, Stored{});
}

// What may lie under the file's name instead of a file the program wrote.
struct UnreadableCase {
  const char* name;
  std::function<void(const std::filesystem::path& file)> make;
};

class StoreLoadingUnreadable : public ::testing::TestWithParam<UnreadableCase> {
 protected:
  void SetUp() override {
    log::FileLoggerOptions options;
    options.folder = logs_.path();
    ASSERT_TRUE(log::install_file_logger(std::move(options)));
  }
  void TearDown() override { log::uninstall_logger(); }

  testing::TempDir data_;
  testing::TempDir logs_;
};

TEST_P(StoreLoadingUnreadable, GivesTheDefaultsAtOnceAndKeepsTheFileAside) {
  const auto file = data_ / "desktop-state.json";
  GetParam().make(file);
  // The inode is noted before the read, for comparison with the entry found aside. lstat() does
  // not follow a link, so it is the link's own.
  struct stat before {};
  ASSERT_EQ(::lstat(file.c_str(), &before), 0);

  // On a thread of its own, so that a read that never ends fails instead of hanging the test.
  auto loaded = std::make_shared<std::promise<LoadedDesktopState>>();
  auto future = loaded->get_future();
  // The thread is detached and may outlive the test, so it shares ownership of the promise and
  // holds a copy of the folder instead of referring to locals. Joining it would make the test hang
  // after all when the read never ends.
  std::thread([loaded, folder = data_.path()] {
    loaded->set_value(read_desktop_state(folder));
  }).detach();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the start would hang";
  const LoadedDesktopState result = future.get();
  // The path is still returned after the fault, so the defaults can be saved under the usual name.
  EXPECT_EQ(result.path, file);
  EXPECT_EQ(result.document, Stored{});

  // The very entry, moved aside: the defaults written later do not destroy it.
  struct stat aside {};
  ASSERT_EQ(::lstat((data_ / "desktop-state.json.corrupt").c_str(), &aside), 0);
  EXPECT_EQ(aside.st_ino, before.st_ino);
  // exists() on the path alone would follow a link; symlink_status() asks about the entry itself,
  // which must be gone for the link as well.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
  const std::string text = read_file(logs_ / "desktop.log");
  EXPECT_NE(text.find("[zuvevu_ravud_desktop_lib::store][WARN] [desktop] could not read "
                      "desktop-state.json: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("; kept it as desktop-state.json.corrupt and started from the defaults\n"),
            std::string::npos)
      << text;
}

// The FIFO blocks a plain open for reading because it has no writer, and /dev/zero never reaches
// an end. The other entries are ordinary files whose size, depth, syntax or a single value is the
// trouble.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoadingUnreadable,
    ::testing::Values(
        UnreadableCase{
            "Fifo",
            [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        UnreadableCase{"LinkToDevZero",
                       [](const std::filesystem::path& f) {
                         std::filesystem::create_symlink("/dev/zero", f);
                       }},
        UnreadableCase{"Huge",
                       [](const std::filesystem::path& f) {
                         write_file(f, "{\"lastMode\": \"app\"   ");
                         // Grows the file to 256 << 20 = 268,435,456 bytes. The added bytes read
                         // as zeros, so the object that was begun is never closed.
                         std::filesystem::resize_file(f, std::uintmax_t{256} << 20);
                       }},
        UnreadableCase{"DeeplyNested",
                       [](const std::filesystem::path& f) {
                         write_file(f, "{\"ball\": {\"actions\": " + std::string(200'000, '[') +
                                           std::string(200'000, ']') + "}}");
                       }},
        UnreadableCase{
            "NotJson",
            [](const std::filesystem::path& f) { write_file(f, "{\"lastMode\": app}"); }},
        UnreadableCase{"UnknownEdge",
                       [](const std::filesystem::path& f) {
                         // This is valid JSON with one unknown value; the good "app" mode beside
                         // it is dropped too, as the whole document goes back to the defaults.
                         write_file(f, R"({"ball": {"edge": "middle"}, "lastMode": "app"})");
                       }}),
    [](const ::testing::TestParamInfo<UnreadableCase>& param) { return param.param.name; });

TEST(StoreLoading, AMissingFileIsNoNewsAndLeavesNothingBehind) {
  testing::TempDir data;
  testing::TempDir logs;
  log::FileLoggerOptions options;
  options.folder = logs.path();
  ASSERT_TRUE(log::install_file_logger(std::move(options)));
  EXPECT_EQ(read_desktop_state(data.path()).document, Stored{});
  log::uninstall_logger();
  // A start without a file is a normal case: the log must stay empty, in contrast to the warning
  // an unreadable file gives.
  EXPECT_EQ(read_file(logs / "desktop.log"), "");
  EXPECT_FALSE(std::filesystem::exists(data / "desktop-state.json.corrupt"));
}

class StoreSaving : public ::testing::Test {
 protected:
  void SetUp() override {
    log::FileLoggerOptions options;
    options.folder = logs_.path();
    ASSERT_TRUE(log::install_file_logger(std::move(options)));
  }
  void TearDown() override { log::uninstall_logger(); }

  // An unset path stands for a run without a data folder. The store must be managed before
  // update_store() is called, since that is given only the app to find it through.
  void manage(std::optional<std::filesystem::path> path, Stored document = {}) {
    app_.app().manage(std::make_shared<Store>(std::move(path), std::move(document)));
  }
  std::string log_text() { return read_file(logs_ / "desktop.log"); }

  testing::TempDir data_;
  testing::TempDir logs_;
  testing::FakeApp app_;
};

TEST_F(StoreSaving, WritesOnlyWhatChangedCreatingTheFolder) {
  // Neither of the two folders in between exists, so the first save has to create both.
  const auto file = data_ / "nested" / "ch.diver.desktop" / "desktop-state.json";
  manage(file);
  // Auth is already the default mode, so the edit leaves an equal document and no save follows.
  update_store(app_.app(), [](Stored& document) { document.last_mode = mode::WindowMode::Auth; });
  EXPECT_FALSE(std::filesystem::exists(file)) << "an unchanged document is not written";

  update_store(app_.app(), [](Stored& document) { document.last_mode = mode::WindowMode::App; });
  Stored expected;
  expected.last_mode = mode::WindowMode::App;
  EXPECT_EQ(read_file(file), render_desktop_state(expected));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // An edit made on disk while running is not read back, and an idle change leaves it.
  write_file(file, "edited");
  // The document in memory already says App, so this edit changes nothing, whatever the disk
  // holds.
  update_store(app_.app(), [](Stored& document) { document.last_mode = mode::WindowMode::App; });
  EXPECT_EQ(read_file(file), "edited");
}

TEST_F(StoreSaving, AFailedSaveWarnsAndKeepsTheChange) {
  // A folder in the file's place cannot be replaced by a file, whoever runs the test.
  const auto file = data_ / "desktop-state.json";
  // The inner folder makes the one in the file's place non-empty, so it cannot be removed by a
  // simple delete either.
  std::filesystem::create_directories(file / "occupied");
  manage(file);
  update_store(app_.app(), [](Stored& document) { document.last_mode = mode::WindowMode::App; });
  // The change counts in memory even though the save failed; a caller reading the store does not
  // see the old mode.
  EXPECT_EQ(read_store(*store_state(app_.app())).last_mode, mode::WindowMode::App);
  const std::string text = log_text();
  EXPECT_NE(text.find("[zuvevu_ravud_desktop_lib::store][WARN] [desktop] could not save "
                      "desktop-state.json: "),
            std::string::npos)
      << text;
}

TEST_F(StoreSaving, WithoutADataFolderWarnsOnceAndWritesNothing) {
  manage(std::nullopt);
  update_store(app_.app(), [](Stored& document) { document.last_mode = mode::WindowMode::App; });
  // A second real change, from App back to Auth, so it too calls for a save and would repeat the
  // warning if that were not held back.
  update_store(app_.app(), [](Stored& document) { document.last_mode = mode::WindowMode::Auth; });
  EXPECT_EQ(read_store(*store_state(app_.app())).last_mode, mode::WindowMode::Auth);
  const std::string text = log_text();
  const std::string line =
      "[desktop] could not save desktop-state.json: no application data folder";
  auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "only the first time";
}

struct FrameCase {
  const char* name;
  shell::PhysicalSize size;
  double scale;
  bool minimized;
  bool recorded;
};

class RememberMainFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RememberMainFrame, RecordsOnlyAQualifyingFrame) {
  const auto& c = GetParam();
  testing::FakeApp app;
  app.app().manage(std::make_shared<Store>(std::nullopt, Stored{}));
  app.fake().set_monitors({shell::Monitor{.name = "M",
                                          .position = {0, 0},
                                          .size = {4000, 3000},
                                          .work_area_position = {0, 0},
                                          .work_area_size = {4000, 3000},
                                          .scale_factor = c.scale}});
  auto main = app.open("main", testing::portal_url());
  ASSERT_TRUE(main.set_size(c.size));
  ASSERT_TRUE(main.set_position({20, 10}));
  if (c.minimized) {
    ASSERT_TRUE(main.minimize());
  }
  remember_main_frame(app.app(), main);
  auto frame = read_store(*store_state(app.app())).main_frame;
  EXPECT_EQ(frame.has_value(), c.recorded);
  // Compared only when a frame was expected and is there, so a failed expectation above does not
  // lead to reading an empty optional.
  if (frame && c.recorded) {
    // Frames are stored in logical units, physical values divided by the scale. For the Scaled
    // case, 2160 / 1.5 = 1440 and 1350 / 1.5 = 900.
    EXPECT_EQ(*frame, (windows::Frame{20 / c.scale, 10 / c.scale, c.size.width / c.scale,
                                      c.size.height / c.scale, false}));
  }
}

// The least frame is 899 by 599 logical units, with the bound included. 1797 / 2.0 = 898.5 is
// refused for its width, 598 for its height. The minimized case has a size that would qualify, so
// only its state keeps it out.
INSTANTIATE_TEST_SUITE_P(
    Frames, RememberMainFrame,
    ::testing::Values(FrameCase{"ExactlyTheLeast", {899, 599}, 1.0, false, true},
                      FrameCase{"HalfAPixelNarrow", {1797, 1400}, 2.0, false, false},
                      FrameCase{"OnePixelLow", {1200, 598}, 1.0, false, false},
                      FrameCase{"Minimized", {1440, 900}, 1.0, true, false},
                      FrameCase{"Scaled", {2160, 1350}, 1.5, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace diver::store
