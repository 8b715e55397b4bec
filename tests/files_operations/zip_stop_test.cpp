// ZIP work on the runtime's blocking pool stops at the program's end: between pieces, with
// "Operation cancelled", and with its staging item removed, so nothing half-written is left.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "files/operations/zip_create.h"
#include "files/operations/zip_extract.h"
#include "fixture.h"
#include "platform/fake/fake_fs.h"
#include "shell/blocking.h"
#include "shell/runtime.h"
#include "zip_writer.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::RawEntry;
using testing::WorkDir;
using testing::write_file;

struct ZipStop : ::testing::Test {
  WorkDir dir;
  fs::path destination = dir / "into";
  void SetUp() override { fs::create_directories(destination); }
};

// The stop comes from the runtime whose blocking thread runs the work, asked after the Nth
// call of one file-system operation.
TEST_F(ZipStop, ExtractionStopsBetweenPiecesAndRemovesItsStaging) {
  struct Case {
    std::string what;
    std::size_t files, size;
  };
  // Below a few MiB one thread writes the files; above, several do.
  for (const Case& c : {Case{"one thread", 60, 1000}, Case{"several threads", 60, 200'000}}) {
    SCOPED_TRACE(c.what);
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i < c.files; ++i)
      entries.push_back(
          RawEntry{.name = "d/f" + std::to_string(i), .data = std::string(c.size, 'a' + i % 26)});
    const fs::path archive = dir / "big.zip";
    testing::write_raw_zip(archive, entries);

    shell::Runtime runtime;
    platform::FaultyFileSystem faulty;
    std::atomic<std::size_t> writes{0};
    faulty.before_call([&](std::string_view operation, const fs::path*) {
      if (operation == "write" && ++writes == 3) runtime.request_stop();
    });
    auto outcome =
        shell::start_blocking(runtime, [&] {
          return extract_zip_archive_blocking(faulty, archive.string(), destination.string());
        }).wait();
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_FALSE(*outcome) << **outcome;
    EXPECT_EQ(outcome->error(), "Operation cancelled");
    EXPECT_TRUE(fs::is_empty(destination));
    EXPECT_LT(writes.load(), c.files);
  }
}

TEST_F(ZipStop, CreationStopsBetweenPiecesAndRemovesItsStaging) {
  const fs::path tree = dir / "tree";
  fs::create_directories(tree);
  for (int i = 0; i < 60; ++i)
    write_file(tree / ("f" + std::to_string(i)), std::string(1000, 'a' + i % 26));
  const auto before = testing::snapshot(tree);

  shell::Runtime runtime;
  platform::FaultyFileSystem faulty;
  std::atomic<std::size_t> reads{0};
  faulty.before_call([&](std::string_view operation, const fs::path*) {
    if (operation == "read" && ++reads == 3) runtime.request_stop();
  });
  auto outcome = shell::start_blocking(runtime, [&] {
                   return create_zip_archive_blocking(faulty, {tree.string()}, destination.string(),
                                                      "tree.zip");
                 }).wait();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_FALSE(*outcome) << **outcome;
  EXPECT_EQ(outcome->error(), "Operation cancelled");
  EXPECT_TRUE(fs::is_empty(destination));
  EXPECT_LT(reads.load(), 60u);
  EXPECT_EQ(testing::snapshot(tree), before);
}

}  // namespace
}  // namespace diver::files
