// Reading the program's own state files: only regular files, never more than a bound, never
// waiting on what lies under the name.
#include "shell/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace diver::shell {
namespace {

namespace fs = std::filesystem;
using diver::testing::TempDir;
using diver::testing::write_file;

using Read = std::expected<std::string, StateFileError>;

// Runs the read on a thread of its own, so that a read that never ends fails the test instead of
// hanging it.
std::optional<Read> read_with_deadline(const fs::path& path) {
  auto result = std::make_shared<std::promise<Read>>();
  auto future = result->get_future();
  std::thread([result, path] { result->set_value(read_state_file(path)); }).detach();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

struct ReadCase {
  const char* name;
  std::function<void(const fs::path& file, const fs::path& dir)> make;
  enum { Text, Missing, Unreadable } outcome;
  std::string text = {};
};

TEST(StateFile, ReadsOnlyRegularFilesWithinTheBound) {
  const std::string at_bound(kMaxStateFileBytes, ' ');
  const ReadCase cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, ReadCase::Missing},
      {"regular file", [](const fs::path& f, const fs::path&) { write_file(f, "{}"); },
       ReadCase::Text, "{}"},
      {"link to a regular file",
       [](const fs::path& f, const fs::path& d) {
         write_file(d / "elsewhere.json", "{\"a\":1}");
         fs::create_symlink(d / "elsewhere.json", f);
       },
       ReadCase::Text, "{\"a\":1}"},
      {"exactly at the bound", [&](const fs::path& f, const fs::path&) { write_file(f, at_bound); },
       ReadCase::Text, at_bound},
      {"dangling link",
       [](const fs::path& f, const fs::path& d) { fs::create_symlink(d / "gone", f); },
       ReadCase::Unreadable},
      {"FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       ReadCase::Unreadable},
      {"link to /dev/zero",
       [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); },
       ReadCase::Unreadable},
      {"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); },
       ReadCase::Unreadable},
      {"one byte over the bound",
       [&](const fs::path& f, const fs::path&) { write_file(f, at_bound + " "); },
       ReadCase::Unreadable},
      {"256 MiB",
       [](const fs::path& f, const fs::path&) {
         write_file(f, "");
         fs::resize_file(f, std::uintmax_t{256} << 20);  // sparse: costs the disk nothing
       },
       ReadCase::Unreadable},
  };
  for (const ReadCase& c : cases) {
    TempDir dir;
    const fs::path file = dir / "state.json";
    c.make(file, dir.path());
    const auto read = read_with_deadline(file);
    ASSERT_TRUE(read.has_value()) << c.name << ": the read did not end";
    switch (c.outcome) {
      case ReadCase::Text:
        ASSERT_TRUE(read->has_value()) << c.name << ": " << read->error().reason;
        EXPECT_EQ(**read, c.text) << c.name;
        break;
      case ReadCase::Missing:
        ASSERT_FALSE(read->has_value()) << c.name;
        EXPECT_EQ(read->error().kind, StateFileError::Kind::Missing) << c.name;
        break;
      case ReadCase::Unreadable:
        ASSERT_FALSE(read->has_value()) << c.name;
        EXPECT_EQ(read->error().kind, StateFileError::Kind::Unreadable) << c.name;
        EXPECT_FALSE(read->error().reason.empty()) << c.name;
        break;
    }
  }
}

TEST(StateFile, NestingDepthCountsBracketsOutsideStringsOnly) {
  const std::string deep(200'000, '[');
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"{}", true},
      {std::string(64, '[') + std::string(64, ']'), true},
      {std::string(65, '[') + std::string(65, ']'), false},
      {deep, false},
      {"{\"a\":{\"b\":[{}]}}", true},
      // Brackets inside a text, also after an escaped quote, are not nesting.
      {"{\"k\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}", true},
      // Closing brackets beyond the opened ones do not make room for more.
      {"]]]]" + std::string(65, '['), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_nesting_within(c.text, 64), c.within) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace diver::shell
