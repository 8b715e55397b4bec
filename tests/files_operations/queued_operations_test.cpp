// Operations queued on the one-operation lock wait without holding what other commands need:
// with the program's own pools, four copies waiting for the lock leave the folder listing
// answering.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "files/common/services.h"
#include "files/db/file_database.h"
#include "files/db/schema.h"
#include "files/mod.h"
#include "files/operation_state.h"
#include "files/operations/move_copy.h"
#include "fixture.h"
#include "shell/blocking_wait.h"
#include "shell/oneshot.h"
#include "shell/runtime.h"
#include "support/dispatch.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;

// Dispatches a call and hands back where its reply arrives.
shell::OneShotReceiver<shell::Reply> start(testing::FakeApp& fake, const std::string& command,
                                           nlohmann::json args) {
  bool handled = false;
  auto rx = testing::dispatch_started(dispatch_files_command, fake.app().core(), "files", command,
                                      std::move(args), &handled);
  EXPECT_TRUE(handled) << command;
  return rx;
}

TEST(QueuedOperations, FourCopiesWaitingForTheLockLeaveTheListingAnswering) {
  testing::FakeAppOptions options;
  options.runtime = shell::Runtime::Options{};  // the program's own pools
  testing::FakeApp fake(std::move(options));
  fake.open("files", "app://localhost/files.html");
  testing::WorkDir dir;
  FileOperationState state;
  auto services = std::make_shared<FilesServices>();
  services->trash = std::make_shared<testing::FolderTrash>(dir / ".bin");
  services->operations = &state;
  fake.app().manage(services);
  testing::TempDir db_dir;
  auto pool = db::open_file_database(db_dir.path());
  ASSERT_TRUE(pool) << pool.error();
  fake.app().manage(std::make_shared<FileDatabase>(FileDatabase{*pool}));

  fs::create_directories(dir / "listed");
  for (int i = 0; i < 20; ++i)
    testing::write_file(dir / "listed" / fmt::format("{:02}.txt", i), "x");
  testing::write_file(dir / "a.txt", "a");
  fs::create_directories(dir / "to");

  std::unique_lock running(state.lock);  // an operation that does not end yet
  std::vector<shell::OneShotReceiver<shell::Reply>> copies;
  for (int i = 0; i < 4; ++i)
    copies.push_back(
        start(fake, "copy_items",
              {{"sources", {dir.text("a.txt")}}, {"destinationDirectory", dir.text("to")}}));

  for (int round = 0; round < 3; ++round) {
    auto listed =
        testing::dispatch_and_wait(dispatch_files_command, fake.app().core(), "files",
                                   "read_directory", {{"path", dir.text("listed")}},
                                   std::chrono::duration_cast<std::chrono::seconds>(kDeadline));
    ASSERT_TRUE(listed.reply) << "the listing did not answer while copies waited";
    ASSERT_TRUE(*listed.reply) << listed.reply->error();
    EXPECT_EQ(nlohmann::json::parse(**listed.reply).size(), 20u);
  }
  for (auto& copy : copies) EXPECT_FALSE(copy.is_ready());

  running.unlock();
  for (auto& copy : copies) {
    auto reply = copy.wait_for(kDeadline);
    ASSERT_TRUE(reply) << "a queued copy never answered";
    ASSERT_TRUE(*reply) << reply->error();
    EXPECT_TRUE(reply->value().starts_with(R"({"completed":1,)")) << reply->value();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "to"), fs::directory_iterator()), 4);
}

// After the program's end no copy starts: neither one queued behind the running operation when
// the stop came, nor one asked for later.
TEST(QueuedOperations, NoCopyStartsAfterTheRuntimesStop) {
  // The copy's body runs on a worker here only so that its wait for the lock shows in the
  // counts; the checks before that wait touch the disk, which the command itself does on the
  // blocking pool. So the check of disk work on workers is quiet for this test.
  shell::set_blocking_io_handler([](std::string_view) {});
  struct Restore {
    ~Restore() { shell::set_blocking_io_handler(nullptr); }
  } restore;
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued before the stop" : "asked for after the stop");
    testing::WorkDir dir;
    testing::FolderTrash trash(dir / ".bin");
    FileOperationState state;
    const OperationServices services{platform::system_file_system(), state, trash};
    testing::write_file(dir / "a.txt", "a");
    fs::create_directories(dir / "to");
    shell::Runtime runtime({.workers = 1, .blocking = 1});
    std::unique_lock running(state.lock);  // the operation the program's end stops
    // On a worker, the copy's wait for the lock is a managed one, which the counts show.
    auto [tx, rx] = shell::make_oneshot<std::expected<FileOperationResult, std::string>>();
    auto copy = [&, sender = std::make_shared<decltype(tx)>(std::move(tx))] {
      sender->send(copy_items_blocking(services, std::vector<std::string>{dir.text("a.txt")},
                                       dir.text("to"), kCopyDefaultPolicy));
    };
    if (queued) {
      ASSERT_TRUE(runtime.spawn(copy));
      const auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (runtime.counts().blocked_workers == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the copy never waited";
        std::this_thread::yield();
      }
      runtime.request_stop();
    } else {
      runtime.request_stop();
      ASSERT_TRUE(runtime.spawn(copy));
    }
    running.unlock();
    auto result = rx.wait_for(kDeadline);
    ASSERT_TRUE(result) << "the copy never answered";
    ASSERT_FALSE(*result) << "the copy ran";
    EXPECT_EQ(result->error(), kShuttingDown);
    EXPECT_TRUE(fs::is_empty(dir / "to"));
    EXPECT_EQ(state.total.load(), 0u);
    runtime.shutdown();
  }
}

}  // namespace
}  // namespace diver::files
