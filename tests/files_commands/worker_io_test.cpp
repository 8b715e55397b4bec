// The file commands do their file-system work on the blocking pool: a hung mount holds a
// blocking thread, never one of the workers every other command needs.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/blocking_wait.h"
#include "support/fake_app.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_reported;
void record(std::string_view what) {
  std::lock_guard lock(g_mutex);
  g_reported.emplace_back(what);
}

TEST(FilesWorkerIo, NoCommandTouchesTheDiskOnAWorkerOutsideAManagedWait) {
  testing::FakeApp fake;
  fake.open("files", "app://localhost/files.html");
  testing::WorkDir dir;
  shell::set_blocking_io_handler(record);
  const auto args = [](nlohmann::json value) { return value.dump(); };
  const std::pair<std::string, std::string> calls[] = {
      {"create_folder", args({{"path", dir.text("sub")}})},
      {"write_file_bytes", args({{"path", dir.text("sub/a.bin")}, {"bytes", {1, 2}}})},
      {"rename_item", args({{"path", dir.text("sub/a.bin")}, {"newName", "b.bin"}})},
      {"move_file", args({{"source", dir.text("sub/b.bin")}, {"destination", dir.text("c.bin")}})},
      {"read_directory", args({{"path", dir.path().string()}})},
  };
  for (const auto& [command, json] : calls) {
    auto reply = fake.call("files", "plugin:files|" + command, json);
    EXPECT_TRUE(reply) << command << ": " << reply.error();
  }
  shell::set_blocking_io_handler(nullptr);
  std::lock_guard lock(g_mutex);
  EXPECT_EQ(g_reported, std::vector<std::string>{});
}

}  // namespace
}  // namespace diver::files
