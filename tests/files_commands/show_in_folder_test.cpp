// "Show in folder" against a file manager of the test's own on a private session bus, and the
// opening of the folder when no file manager answers.
#include "files/commands/show_in_folder.h"

#include <gtest/gtest.h>

#include "files/commands/single_item.h"
#include "files/common/services.h"
#include "files/path_safety.h"
#include "platform/fake/fake_file_manager.h"
#include "platform/fake/fake_opener.h"
#include "support/fake_app.h"
#include "support/private_bus.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

using diver::testing::error_of;
using diver::testing::WorkDir;
using platform::FakeFileManager;

// Every test has a session bus to itself, so the desktop's real file manager is not asked. A
// FakeFileManager made in a test takes the service on that bus, and without one nobody answers.
// The opener records which folders were opened instead.
class ShowInFolder : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a bus.
  void SetUp() override { ASSERT_FALSE(bus.address().empty()); }

  std::shared_ptr<platform::FileManager> client(
      std::chrono::milliseconds timeout = platform::kShowItemsTimeout) {
    return platform::make_session_file_manager(bus.address(), timeout);
  }

  diver::testing::PrivateBus bus;
  platform::FakeOpener opener;
  WorkDir dir;
};

// When the file manager answers, the item is passed to it as a file URI and the opener stays
// unused.
TEST_F(ShowInFolder, AsksTheFileManagerToSelectTheItem) {
  FakeFileManager file_manager(bus.address());
  ASSERT_TRUE(file_manager.ok());
  auto shower = client();
  const std::string base = "file://" + dir.path().string();
  struct Case {
    std::string path;
    std::string uri;
  };
  // A URI needs characters outside its plain set percent-encoded by their UTF-8 bytes. The space
  // becomes %20, ü becomes %C3%BC, and # becomes %23, because it would otherwise start a fragment
  // and cut off the name.
  const std::vector<Case> cases = {
      {dir.text("report.pdf"), base + "/report.pdf"},
      // Trailing separators go; the root keeps its own.
      {dir.text("Daten") + "//", base + "/Daten"},
      {"/", "file:///"},
      {dir.text("a b ü#.txt"), base + "/a%20b%20%C3%BC%23.txt"},
  };
  for (const auto& c : cases) {
    // The item need not exist: the file manager reports that itself.
    EXPECT_EQ(error_of(show_in_folder(shower.get(), opener, c.path)), "ok") << c.path;
  }
  auto requests = file_manager.requests();
  ASSERT_EQ(requests.size(), cases.size());
  // The requests are kept in the order of the calls, so the index links each one to its case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i].uris, std::vector<std::string>{cases[i].uri});
    EXPECT_EQ(requests[i].startup_id, "");
  }
  EXPECT_TRUE(opener.opened().empty());
}

// The path is checked before anything is started, so neither the file manager nor the opener may
// have seen a call. A double quote is refused although Linux allows it in file names.
TEST_F(ShowInFolder, RefusedPathsStartNothing) {
  FakeFileManager file_manager(bus.address());
  ASSERT_TRUE(file_manager.ok());
  auto shower = client();
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {dir.text("say \"hi\".txt"), kInvalidPath},
      {"Dokumente/x.pdf", path_messages::kNotAbsolute},
      {"  ", path_messages::kEmpty},
      {dir.text("a\nb"), path_messages::kInvalidCharacter},
      {dir.text("../x"), path_messages::kParentComponent},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(error_of(show_in_folder(shower.get(), opener, path)), expected) << path;
  EXPECT_TRUE(file_manager.requests().empty());
  EXPECT_TRUE(opener.opened().empty());
}

// The fallback opens the folder that holds the item, not the item itself. It applies when nobody
// owns the service, when no file manager is set up and when the one asked answers with an error.
TEST_F(ShowInFolder, OpensTheFolderWhenNoFileManagerShowsTheItem) {
  auto shower = client();
  const std::string base = "file://" + dir.path().string();
  // Nobody owns the service on this bus.
  ASSERT_EQ(error_of(show_in_folder(shower.get(), opener, dir.text("report.pdf"))), "ok");
  // The trailing slash has to go before the parent is taken. Otherwise the parent of Daten/ would
  // be Daten and the wrong folder would open.
  ASSERT_EQ(error_of(show_in_folder(shower.get(), opener, dir.text("Daten/"))), "ok");
  // None set up at all.
  ASSERT_EQ(error_of(show_in_folder(nullptr, opener, dir.text("x/y.txt"))), "ok");
  {
    // One that answers with an error.
    FakeFileManager file_manager(bus.address());
    ASSERT_TRUE(file_manager.ok());
    file_manager.set_answer(FakeFileManager::Answer::Error);
    ASSERT_EQ(error_of(show_in_folder(shower.get(), opener, "/etc")), "ok");
    EXPECT_EQ(file_manager.requests().size(), 1u);
  }
  // One entry for each call, in order: report.pdf and Daten lie in the work folder, x/y.txt lies
  // in x, and the parent of /etc is the root.
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{base, base, base + "/x", "file:///"}));

  // The fallback is the last resort, so its failure text becomes the answer of the command.
  opener.set_failure("no application is registered");
  EXPECT_EQ(error_of(show_in_folder(shower.get(), opener, dir.text("report.pdf"))),
            "no application is registered");
}

// A timeout is not treated like an error. The request was taken and the window may still come, so
// opening the folder as well could show two.
TEST_F(ShowInFolder, AFileManagerThatTakesTheRequestButDoesNotAnswerIsNotDoubled) {
  FakeFileManager file_manager(bus.address());
  ASSERT_TRUE(file_manager.ok());
  file_manager.set_answer(FakeFileManager::Answer::Silence);
  // The test has to sit out the whole timeout, so it sets a short one in place of the default.
  auto shower = client(std::chrono::milliseconds(300));
  EXPECT_EQ(error_of(show_in_folder(shower.get(), opener, dir.text("report.pdf"))), "ok");
  EXPECT_EQ(file_manager.requests().size(), 1u);
  EXPECT_TRUE(opener.opened().empty());
}

// The same command called as a page does it, with the services taken from the application. They
// must be managed before the call. The test keeps its own pointer to the opener to look at it
// afterwards.
TEST_F(ShowInFolder, RunsThroughTheChannel) {
  FakeFileManager file_manager(bus.address());
  ASSERT_TRUE(file_manager.ok());
  diver::testing::FakeApp fake;
  auto services = std::make_shared<FilesServices>();
  auto recording = std::make_shared<platform::FakeOpener>();
  services->opener = recording;
  services->file_manager = client();
  fake.app().manage(services);
  fake.open("files", "app://localhost/files.html");
  auto reply = fake.call("files", "plugin:files|show_in_folder",
                         nlohmann::json{{"path", dir.text("report.pdf")}}.dump());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "null");
  ASSERT_TRUE(file_manager.wait_for(1));
  EXPECT_EQ(file_manager.requests()[0].uris,
            std::vector<std::string>{"file://" + dir.text("report.pdf")});
  EXPECT_TRUE(recording->opened().empty());
}

}  // namespace
}  // namespace diver::files
