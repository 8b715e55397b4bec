// The files commands that work on the index's tables, called through the dispatcher as the shell
// calls it, on an open index with a fresh database. The environment the index fixture changes
// is put back afterwards, so the other tests of this binary keep their test home.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/mod.h"
#include "files_index/index_app_fixture.h"

namespace diver::files::testing {

// Keeps the named variables and sets them back (or unsets them) when dropped.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::vector<std::string> names) {
    for (auto& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.push_back({std::move(name), value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class IndexCommandsFixture : public IndexAppFixture {
 protected:
  void SetUp() override {
    environment_ = std::make_unique<SavedEnvironment>(
        std::vector<std::string>{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"});
    IndexAppFixture::SetUp();
    manage_index();
  }
  void TearDown() override {
    IndexAppFixture::TearDown();
    environment_.reset();
  }

  // The reply of one call through the dispatcher, from window `label`; pumps the fake loop
  // until it arrives (generous deadline).
  shell::Reply call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                    const std::string& label = "files") {
    struct Slot {
      std::mutex mutex;
      std::optional<shell::Reply> reply;
    };
    auto slot = std::make_shared<Slot>();
    shell::Invocation invocation{
        .command = command,
        .args = std::move(args),
        .webview = shell::Webview(shell().core(), label),
        .responder = shell::Responder([slot](shell::Reply reply) {
          std::lock_guard lock(slot->mutex);
          slot->reply = std::move(reply);
        }),
    };
    if (!dispatch_files_command(invocation)) return std::unexpected("<not handled>");
    const bool answered = until([&] {
      std::lock_guard lock(slot->mutex);
      return slot->reply.has_value();
    });
    if (!answered) return std::unexpected("<no reply>");
    std::lock_guard lock(slot->mutex);
    return *slot->reply;
  }

  // The JSON text of a successful call; a failure fails the test.
  std::string ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply) << command << ": " << reply.error();
    return reply ? *reply : std::string();
  }

  // The error text of a failing call; a success fails the test.
  std::string error(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                    const std::string& label = "files") {
    auto reply = call(command, std::move(args), label);
    EXPECT_FALSE(reply) << command << " answered " << (reply ? *reply : "");
    return reply ? std::string() : reply.error();
  }

  // A `files` row written directly, as a scan would have made it.
  std::int64_t file_row(const std::string& path, std::int64_t last_modified = 0,
                        bool is_directory = false) {
    auto name = path.substr(path.find_last_of('/') + 1);
    auto done = pool->execute(
        "INSERT INTO files (path, name, size, last_modified, is_directory) VALUES (?, ?, 1, ?, ?)",
        {path, name, last_modified, std::int64_t{is_directory ? 1 : 0}});
    EXPECT_TRUE(done) << done.error();
    return id_of(path);
  }

  // The id of the row of `path`; -1 when there is none.
  std::int64_t id_of(const std::string& path) {
    std::int64_t id = -1;
    auto done = pool->query("SELECT id FROM files WHERE path = ?", {path},
                            [&](db::Statement& row) -> db::SqlResult<void> {
                              id = row.column_int(0);
                              return {};
                            });
    EXPECT_TRUE(done) << done.error();
    return id;
  }

  std::unique_ptr<SavedEnvironment> environment_;
};

}  // namespace diver::files::testing
