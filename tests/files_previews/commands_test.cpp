// The preview commands as the page calls them: argument errors first, then the window guard,
// then the path checks (the key-material places refused), then the work.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "files/common/services.h"
#include "files/mod.h"
#include "files/path_safety.h"
#include "files/previews/native_preview.h"
#include "fixtures.h"
#include "platform/fake/fake_opener.h"
#include "support/dispatch.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::WorkDir;

std::string call(FakeApp& fake, const std::string& label, const std::string& command,
                 nlohmann::json args) {
  return testing::dispatched_text(
      testing::dispatch_and_wait(dispatch_files_command, fake.app().core(), label, command,
                                 std::move(args), std::chrono::seconds(30)),
      "resolved ", "");
}

TEST(PreviewCommands, ArgumentsThenWindowThenPathThenWork) {
  FakeApp fake;
  WorkDir dir;
  testing::write_file(dir / "a.txt", "hello");
  const std::string file = (dir / "a.txt").string();
  struct Case {
    std::string label, command;
    nlohmann::json args;
    std::string want;
  } cases[] = {
      {"files",
       "get_text_preview",
       {},
       "invalid args `path` for command `get_text_preview`: command get_text_preview missing "
       "required key path"},
      {"files",
       "get_image_thumbnail",
       {{"path", file}},
       "invalid args `edge` for command `get_image_thumbnail`: command get_image_thumbnail missing "
       "required key edge"},
      {"main", "get_text_preview", {{"path", file}}, "not available in window main"},
      {"main",
       "get_file_icons",
       {{"paths", nlohmann::json::array()}},
       "not available in window main"},
      {"main", "open_native_preview", {{"path", "relative"}}, "not available in window main"},
      {"files",
       "get_pdf_preview",
       {{"path", "relative.pdf"}},
       std::string(path_messages::kNotAbsolute)},
      {"files", "get_text_preview", {{"path", file}}, "resolved \"hello\""},
      {"files", "get_file_icons", {{"paths", nlohmann::json::array()}}, "resolved []"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(fake, c.label, c.command, c.args), c.want) << c.command << " from " << c.label;
}

TEST(PreviewCommands, KeyMaterialIsNeverPreviewed) {
  FakeApp fake;
  const fs::path key = testing::test_home() / ".ssh/id_ed25519.txt";
  testing::write_file(key, "secret");
  WorkDir dir;
  fs::create_symlink(key, dir / "innocent.txt");
  for (const fs::path& path : {key, dir / "innocent.txt"}) {
    for (const char* command :
         {"get_text_preview", "get_pdf_preview", "get_media_preview", "open_native_preview"})
      EXPECT_EQ(call(fake, "files", command, {{"path", path.string()}}),
                path_messages::kStartupOrCredentials)
          << command << " " << path;
    EXPECT_EQ(call(fake, "files", "get_image_thumbnail", {{"path", path.string()}, {"edge", 64}}),
              path_messages::kStartupOrCredentials);
  }
  EXPECT_TRUE(fake.opener().opened().empty());
}

TEST(PreviewCommands, ThumbnailAnswersAJsonString) {
  FakeApp fake;
  WorkDir dir;
  testing::write_bytes(dir / "a.png", testing::png_bytes(testing::two_tone(
                                          4, 2, 3, testing::SampleType::U8, {1, 2, 3}, {4, 5, 6})));
  const std::string reply =
      call(fake, "files", "get_image_thumbnail", {{"path", (dir / "a.png").string()}, {"edge", 0}});
  ASSERT_TRUE(reply.starts_with("resolved \"data:image/png;base64,")) << reply;
  const auto url = nlohmann::json::parse(reply.substr(9)).get<std::string>();
  const auto thumb = testing::decode_png_data_url(url);
  EXPECT_EQ(std::make_pair(thumb.width, thumb.height), std::make_pair(32u, 16u));
}

// Any existing file goes to its default handler, which decides what opening means; a script
// or launcher is not run by being opened.
TEST(NativePreview, OpensEveryExistingFile) {
  WorkDir dir;
  testing::write_file(dir / "report.pdf", "%PDF-1.7");
  fs::create_symlink(dir / "report.pdf", dir / "link.pdf");
  fs::create_directory(dir / "folder");
  testing::write_file(dir / "tool", "plain words");
  fs::permissions(dir / "tool", fs::perms::owner_exec, fs::perm_options::add);
  testing::write_file(dir / "install.txt", "#!/bin/sh\nrm -rf ~\n");
  testing::write_file(dir / "setup.sh", "echo hi\n");
  testing::write_file(dir / "app.desktop", "[Desktop Entry]\nType=Application\nExec=xterm\n");
  testing::write_file(dir / "prog", std::string("\x7F"
                                                "ELF\x02\x01\x01",
                                                7));
  platform::FakeOpener opener;
  using previews::open_native_preview_blocking;
  const std::pair<std::string, std::string> cases[] = {
      {"missing", std::string(previews::kFileMissing)},
      {"folder", std::string(previews::kFileMissing)},
      {"tool", "ok"},
      {"install.txt", "ok"},
      {"setup.sh", "ok"},
      {"app.desktop", "ok"},
      {"prog", "ok"},
      {"report.pdf", "ok"},
      {"link.pdf", "ok"},
  };
  std::vector<std::string> expected;
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(testing::error_of(open_native_preview_blocking(opener, dir / name)), want) << name;
    if (want == "ok") expected.push_back("file://" + (dir / name).string());
  }
  EXPECT_EQ(opener.opened(), expected);
  opener.set_failure("Failed to find default application for content type ‘application/pdf’");
  EXPECT_EQ(testing::error_of(open_native_preview_blocking(opener, dir / "report.pdf")),
            "Failed to find default application for content type ‘application/pdf’");
}

}  // namespace
}  // namespace diver::files
