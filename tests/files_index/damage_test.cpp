// A damaged files.sqlite: noticed when the index opens, moved aside with its companions, and
// replaced by a fresh index that the restore fills again. The folder listing works without the
// index.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <vector>

#include "files/db/database_recovery.h"
#include "files/db/file_database.h"
#include "files/db/schema.h"
#include "files/file_manager_window.h"
#include "files/index/open_file_index.h"
#include "shell/blocking_wait.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::files::testing {
namespace {

using diver::testing::read_file;
using diver::testing::write_file;
namespace fs = std::filesystem;

void overwrite(const fs::path& file, std::size_t at, const std::string& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string random_bytes(std::size_t n) {
  std::mt19937 generator(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

class DamagedIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) old_home = home;
    setenv("HOME", (temp.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (temp.path() / "xdg-data").c_str(), 1);
    // Documents is the one default root.
    fs::create_directories(temp.path() / "config");
    fs::create_directories(temp.path() / "home/Docs");
    write_file(temp.path() / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    write_file(temp.path() / "home/Docs/letter.txt", "dear");
    data = temp.path() / "xdg-data/ch.diver.desktop";
    file = data / "files.sqlite";
  }
  void TearDown() override {
    app.reset();
    if (old_home)
      setenv("HOME", old_home->c_str(), 1);
    else
      unsetenv("HOME");
  }

  // An index with rows of its own on enough pages that damage in the middle hits some of them.
  void make_healthy_index() {
    auto pool = db::open_file_database(data);
    ASSERT_TRUE(pool) << pool.error();
    ASSERT_TRUE((*pool)->execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO files (path, name, size, last_modified) "
        "SELECT '/old/folder/file-' || i, 'file-' || i, i, i FROM n;"
        "INSERT INTO index_roots (path, preferred_backend) VALUES ('/old', 'notify');"
        "INSERT INTO tags (name) VALUES ('kept');"
        "INSERT INTO file_tags SELECT id, 1 FROM files LIMIT 10;"));
    // The last connection closing moves the log into the file.
  }

  std::int64_t number(db::ConnectionPool& pool, const std::string& sql) {
    std::int64_t value = -1;
    auto done = pool.query(sql, {}, [&](db::Statement& row) -> db::SqlResult<void> {
      value = row.column_int(0);
      return {};
    });
    EXPECT_TRUE(done) << done.error();
    return value;
  }

  // The names beside the index that start with "files.sqlite.corrupt-".
  std::vector<fs::path> moved_aside() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(data))
      if (entry.path().filename().string().starts_with("files.sqlite.corrupt-"))
        out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  diver::testing::TempDir temp;
  std::optional<std::string> old_home;
  fs::path data, file;
  std::optional<diver::testing::FakeApp> app;
};

struct Damage {
  std::string name;
  std::function<void(const fs::path& file)> apply;
};

const Damage kDamages[] = {
    {"truncated file",
     [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2 + 100); }},
    {"zeroed header", [](const fs::path& file) { overwrite(file, 0, std::string(100, '\0')); }},
    {"overwritten pages in the middle",
     [](const fs::path& file) {
       const std::size_t size = fs::file_size(file);
       overwrite(file, size / 3, random_bytes(size / 3));
     }},
    {"random bytes",
     [](const fs::path& file) {
       const std::size_t size = fs::file_size(file);
       fs::remove(file);
       write_file(file, random_bytes(size));
     }},
    {"a folder in its place",
     [](const fs::path& file) {
       fs::remove(file);
       fs::create_directories(file);
       write_file(file / "inside.txt", "kept");
     }},
};

TEST_F(DamagedIndex, IsMovedAsideAndTheFileManagerOpensOnAFreshIndex) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    fs::remove_all(data);
    make_healthy_index();
    damage.apply(file);
    const bool folder = fs::is_directory(file);
    const std::string damaged = folder ? std::string() : read_file(file);

    app.emplace();
    ASSERT_TRUE(open_file_manager(app->app(), std::nullopt));
    ASSERT_TRUE(app->fake().window("files"));
    // The damage check runs behind the window.
    index::await_file_index_opening(app->app());
    auto database = app->app().try_state<FileDatabase>();
    ASSERT_TRUE(database);
    db::ConnectionPool& pool = *database->pool;
    ASSERT_TRUE(app->fake().pump_until(
        [&] {
          for (const auto& event : app->fake().events())
            if (event.event == "scan-finished") return true;
          return false;
        },
        std::chrono::seconds(20)));

    // The damaged file is kept, byte for byte, under its new name.
    auto aside = moved_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("files.sqlite.corrupt-"));
    if (folder)
      EXPECT_EQ(read_file(aside[0] / "inside.txt"), "kept");
    else
      EXPECT_EQ(read_file(aside[0]), damaged);

    // The fresh index is sound, holds none of the old rows, and the default root came back.
    EXPECT_TRUE(db::check_integrity(pool));
    EXPECT_EQ(number(pool, "SELECT COUNT(*) FROM app_migrations"), 2);
    EXPECT_EQ(number(pool, "SELECT COUNT(*) FROM files WHERE path LIKE '/old/%'"), 0);
    EXPECT_EQ(number(pool, "SELECT COUNT(*) FROM files WHERE name = 'letter.txt'"), 1);
    EXPECT_EQ(number(pool, "SELECT COUNT(*) FROM index_roots WHERE path LIKE '%/Docs'"), 1);
    app.reset();
  }
}

TEST_F(DamagedIndex, ASoundIndexIsNeverMoved) {
  make_healthy_index();
  auto pool = db::open_file_database_renewing_damage(data);
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ(number(**pool, "SELECT COUNT(*) FROM files"), 3000);
  EXPECT_TRUE(moved_aside().empty());
}

// The check reads the whole file; at the program's end it gives way at once and is no damage.
TEST_F(DamagedIndex, TheCheckGivesWayToTheProgramsEndAndMovesNothing) {
  make_healthy_index();
  auto pool = db::open_file_database(data);
  ASSERT_TRUE(pool) << pool.error();
  {
    std::stop_source ending;
    ending.request_stop();
    shell::StopTokenScope scope(ending.get_token());
    auto checked = db::check_renewing_damage(**pool, data, {});
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find("interrupted"), std::string::npos) << checked.error();
  }
  EXPECT_TRUE(moved_aside().empty());
  auto again = db::check_renewing_damage(**pool, data, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(number(**pool, "SELECT COUNT(*) FROM files"), 3000);
}

TEST_F(DamagedIndex, MovingAsideKeepsTheCompanionsAndReplacesNothing) {
  fs::create_directories(data);
  write_file(file, "main");
  write_file(data / "files.sqlite-wal", "log");
  write_file(data / "files.sqlite-shm", "shared");
  // The first name is taken (by a companion only): the next one is used.
  write_file(data / "files.sqlite.corrupt-1700000000-shm", "earlier");
  auto moved = db::move_damaged_aside(file, 1700000000);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, data / "files.sqlite.corrupt-1700000000-1");
  EXPECT_EQ(read_file(data / "files.sqlite.corrupt-1700000000-1"), "main");
  EXPECT_EQ(read_file(data / "files.sqlite.corrupt-1700000000-1-wal"), "log");
  EXPECT_EQ(read_file(data / "files.sqlite.corrupt-1700000000-1-shm"), "shared");
  EXPECT_EQ(read_file(data / "files.sqlite.corrupt-1700000000-shm"), "earlier");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(data / "files.sqlite-wal"));

  // With a stale log beside it, a damaged file is renewed into a sound, empty index.
  write_file(file, random_bytes(8192));
  write_file(data / "files.sqlite-wal", random_bytes(4096));
  auto renewed = db::open_file_database_renewing_damage(data, {}, [] { return 1700000001; });
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_TRUE(db::check_integrity(**renewed));
  EXPECT_EQ(number(**renewed, "SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(read_file(data / "files.sqlite.corrupt-1700000001"), random_bytes(8192));
}

TEST_F(DamagedIndex, OnlyDamageCountsAsDamage) {
  fs::create_directories(data);
  write_file(file, "x");
  struct Case {
    std::string error;
    bool damaged;
  };
  const Case cases[] = {
      {"error returned from database: (code: 11) database disk image is malformed", true},
      {"error returned from database: (code: 267) database disk image is malformed", true},
      {"error returned from database: (code: 26) file is not a database", true},
      {"error returned from database: (code: 5) database is locked", false},
      {"error returned from database: (code: 14) unable to open database file", false},
      {"error returned from database: (code: 8) attempt to write a readonly database", false},
      {"pool timed out while waiting for an open connection", false},
      {"Permission denied", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db::damage_reason(file, c.error).has_value(), c.damaged) << c.error;
  // Whatever the error, a folder in the file's place is damage.
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_TRUE(db::damage_reason(file, "error returned from database: (code: 14) unable to open")
                  .has_value());
}

TEST_F(DamagedIndex, TheFolderListingWorksWithoutTheIndex) {
  app.emplace();
  app->open("files", "app://localhost/files.html");
  ASSERT_FALSE(app->app().try_state<FileDatabase>());
  auto listed = app->call("files", "plugin:files|read_directory",
                          nlohmann::json{{"path", (temp.path() / "home/Docs").string()}}.dump());
  ASSERT_TRUE(listed) << listed.error();
  auto records = nlohmann::json::parse(*listed);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "letter.txt");
  EXPECT_EQ(records[0]["id"], 0);
}

// Holds every background opening of the index (or, with the check's hook, every damage check
// of an opened index) until `let_go`; lets go and removes the hook when it goes, so a failed
// assertion never leaves the opening stuck.
struct HeldOpening {
  using SetHook = void (*)(std::function<void()>);
  explicit HeldOpening(SetHook set = index::set_file_index_opening_hook) : set_hook(set) {
    // The wait uses its own copy of the future: this object may go while the hook returns.
    set_hook([this, let_go_seen = released] {
      if (!entered_once.exchange(true)) entered.set_value();
      let_go_seen.wait();
    });
  }
  ~HeldOpening() {
    let_go();
    set_hook({});
  }
  SetHook set_hook;
  void let_go() {
    if (!let_go_once.exchange(true)) release.set_value();
  }
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered_once{false}, let_go_once{false};
};

TEST_F(DamagedIndex, ListingsAnswerWhileTheOpeningChecksTheIndexAndIndexCommandsWaitForIt) {
  make_healthy_index();
  HeldOpening held;
  auto entered = held.entered.get_future();
  app.emplace();
  ASSERT_TRUE(open_file_manager(app->app(), std::nullopt));
  ASSERT_TRUE(app->fake().window("files"));
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(index::file_index_opening(app->app()));
  EXPECT_FALSE(app->app().try_state<FileDatabase>());

  // More index commands than the pool keeps workers, each of a kind that waits for the opening.
  const std::pair<std::string, nlohmann::json> waiting[] = {
      {"search_files_indexed", {{"query", "file-12"}}},
      {"search_files_indexed", {{"query", "file-13"}}},
      {"search_files", {{"query", "file-14"}}},
      {"get_db_stats", nlohmann::json::object()},
      {"get_new_files", {{"since", 0}}},
  };
  std::vector<shell::OneShotReceiver<std::expected<std::string, std::string>>> replies;
  for (const auto& [command, args] : waiting)
    replies.push_back(app->fake().invoke("files", "plugin:files|" + command, args.dump()));

  // The listing answers meanwhile, without the index's data.
  auto listed = app->call("files", "plugin:files|read_directory",
                          nlohmann::json{{"path", (temp.path() / "home/Docs").string()}}.dump());
  ASSERT_TRUE(listed) << listed.error();
  auto records = nlohmann::json::parse(*listed);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "letter.txt");
  EXPECT_EQ(records[0]["id"], 0);
  for (auto& reply : replies) EXPECT_FALSE(reply.is_ready());

  // Once the check ends, the waiting commands answer from the opened index.
  held.let_go();
  ASSERT_TRUE(app->fake().pump_until(
      [&] {
        return std::all_of(replies.begin(), replies.end(),
                           [](const auto& reply) { return reply.is_ready(); });
      },
      std::chrono::seconds(20)));
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(waiting[i].first);
    auto reply = replies[i].wait();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply) << reply->error();
    EXPECT_FALSE(nlohmann::json::parse(**reply).is_null());
    answers.push_back(**reply);
  }
  EXPECT_EQ(answers[0].find("{\"files\":["), 0u) << answers[0];
  EXPECT_TRUE(app->app().try_state<FileDatabase>());
  EXPECT_FALSE(index::file_index_opening(app->app()));
  EXPECT_TRUE(moved_aside().empty());
  ASSERT_TRUE(app->fake().pump_until(
      [&] {
        for (const auto& event : app->fake().events())
          if (event.event == "scan-finished") return true;
        return false;
      },
      std::chrono::seconds(20)));
}

// The check of every page runs behind the index: a search answers while it is held, and the
// damage it finds afterwards renews the file in place under the pool the commands already use.
TEST_F(DamagedIndex, SearchesAnswerWhileTheDamageCheckRunsAndDamageFoundThenRenewsTheIndex) {
  struct Case {
    std::string name;
    bool damaged;
  };
  for (const Case& c :
       {Case{"sound index", false}, Case{"damaged pages behind the schema", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    make_healthy_index();
    std::string damaged;
    if (c.damaged) {
      // Only rows' pages: the opening and its schema steps read none of them.
      const std::size_t size = fs::file_size(file);
      overwrite(file, size / 3, random_bytes(size / 3));
      damaged = read_file(file);
    }
    HeldOpening held(index::set_file_index_check_hook);
    auto entered = held.entered.get_future();
    app.emplace();
    ASSERT_TRUE(open_file_manager(app->app(), std::nullopt));
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto database = app->app().try_state<FileDatabase>();
    ASSERT_TRUE(database);

    auto search = [&](const std::string& query) {
      auto reply = app->fake().invoke("files", "plugin:files|search_files_indexed",
                                      nlohmann::json{{"query", query}}.dump());
      EXPECT_TRUE(
          app->fake().pump_until([&] { return reply.is_ready(); }, std::chrono::seconds(20)));
      return reply;
    };
    if (!c.damaged) {
      auto reply = search("file-1234");
      ASSERT_TRUE(reply.is_ready());
      auto answer = reply.wait();
      ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "");
      auto page = nlohmann::json::parse(**answer);
      ASSERT_EQ(page["total"], 1);
      EXPECT_EQ(page["files"][0]["name"], "file-1234");
    }
    // Nothing is restored before the check has ended.
    for (const auto& event : app->fake().events()) EXPECT_NE(event.event, "scan-finished");

    held.let_go();
    ASSERT_TRUE(app->fake().pump_until(
        [&] {
          for (const auto& event : app->fake().events())
            if (event.event == "scan-finished") return true;
          return false;
        },
        std::chrono::seconds(20)));
    db::ConnectionPool& pool = *database->pool;
    auto aside = moved_aside();
    if (!c.damaged) {
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(number(pool, "SELECT COUNT(*) FROM files WHERE path LIKE '/old/%'"), 3000);
      app.reset();
      continue;
    }
    // The damaged file is kept, byte for byte; the pool went on with a fresh, sound index that
    // the restore filled.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), damaged);
    EXPECT_TRUE(db::check_integrity(pool));
    EXPECT_EQ(number(pool, "SELECT COUNT(*) FROM app_migrations"), 2);
    EXPECT_EQ(number(pool, "SELECT COUNT(*) FROM files WHERE path LIKE '/old/%'"), 0);
    auto reply = search("letter");
    ASSERT_TRUE(reply.is_ready());
    auto answer = reply.wait();
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "");
    auto page = nlohmann::json::parse(**answer);
    ASSERT_EQ(page["total"], 1);
    EXPECT_EQ(page["files"][0]["name"], "letter.txt");
    app.reset();
  }
}

}  // namespace
}  // namespace diver::files::testing
