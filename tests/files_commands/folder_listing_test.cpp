/*
 * Exercises the folder listing on two levels. The first tests pass hand-made entries straight to
 * join_with_index and sort_listing, with an in-memory index that records how it was asked. The
 * ReadDirectory tests run read_directory on a real runtime and a temporary folder, and compare the
 * JSON reply or the exact error text. Both levels accept a null index, so ordering, time-outs and
 * name checks can be tested without a database.
 */
#include "files/commands/folder_listing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "files/commands/index_lookup_pool.h"
#include "files/db/schema.h"
#include "files/path_safety.h"
#include "logging/log.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;
using testing::write_file;

// An index held in memory that counts its queries.
class FakeIndex final : public IndexLookup {
 public:
  std::vector<IndexedRow> rows;
  std::vector<std::pair<std::int64_t, Tag>> tags;
  std::vector<std::pair<std::int64_t, Project>> projects;
  // One element per rows_by_path call, holding the number of paths asked for, so one comparison
  // checks both how many batches ran and how large they were. The size is recorded before the
  // failure check, so a failing query is counted too.
  std::vector<std::size_t> path_batches;
  std::size_t tag_queries = 0;
  std::size_t project_queries = 0;
  // Makes rows_by_path return an error even when rows holds a match.
  bool fail_paths = false;

  std::expected<std::vector<IndexedRow>, std::string> rows_by_path(
      std::span<const std::string> paths) override {
    path_batches.push_back(paths.size());
    if (fail_paths)
      return std::unexpected(
          std::string("error returned from database: (code: 5) database is locked"));
    std::vector<IndexedRow> out;
    for (const auto& row : rows) {
      // Plain string equality, so letter case matters. The result follows the order of rows, not
      // of the requested paths; a caller has to match by path and not by position.
      if (std::find(paths.begin(), paths.end(), row.path) != paths.end()) out.push_back(row);
    }
    return out;
  }
  std::expected<std::vector<std::pair<std::int64_t, Tag>>, std::string> tags_by_file(
      std::span<const std::int64_t> ids) override {
    ++tag_queries;
    std::vector<std::pair<std::int64_t, Tag>> out;
    // An id may occur in several pairs; each matching pair is returned, in stored order.
    for (const auto& tag : tags)
      if (std::find(ids.begin(), ids.end(), tag.first) != ids.end()) out.push_back(tag);
    return out;
  }
  std::expected<std::vector<std::pair<std::int64_t, Project>>, std::string> projects_by_file(
      std::span<const std::int64_t> ids) override {
    ++project_queries;
    std::vector<std::pair<std::int64_t, Project>> out;
    for (const auto& project : projects)
      if (std::find(ids.begin(), ids.end(), project.first) != ids.end()) out.push_back(project);
    return out;
  }
};

// The path is "/data/" plus the name, so an index row matches entry("b") only if it stores exactly
// "/data/b". Folders get size 0, other items 10.
DirectoryEntry entry(const std::string& name, bool folder = false) {
  return {"/data/" + name, name, folder ? 0u : 10u, 1, 1, folder};
}

std::vector<std::string> names(const std::vector<FileRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.name);
  return out;
}

TEST(ListingOrder, FoldersFirstThenByLowerCasedNameStably) {
  auto records =
      join_with_index({entry("a.txt"), entry("Zebra"), entry("b", true), entry("A.txt"),
                       entry("apple"), entry("Äpfel"), entry("linked-dir"), entry("Archive", true)},
                      nullptr);
  // By name alone "a.txt" would lead, because '.' sorts before the 'r' of "archive". The folder
  // flag outranks the name, so "Archive" and "b" come first. "linked-dir" was made without the
  // flag and sorts among the files.
  sort_listing(records);
  // "A.txt" and "a.txt" lower-case alike and keep the listing's order; "Äpfel" compares as
  // "äpfel", whose bytes come after every ASCII letter.
  EXPECT_EQ(names(records), (std::vector<std::string>{"Archive", "b", "a.txt", "A.txt", "apple",
                                                      "linked-dir", "Zebra", "Äpfel"}));
}

TEST(ListingIndex, IdsTagsAndProjectsAttachByExactPath) {
  FakeIndex index;
  // Row 7 matches an entry exactly, row 8 differs from entry "b" only in case, and row 9 belongs
  // to no entry and must not add a record.
  index.rows = {{7, "/data/report.pdf"}, {8, "/data/B"}, {9, "/data/other.txt"}};
  index.tags = {{7, Tag{1, "urgent", "#ff0000"}}, {7, Tag{2, "tax", std::nullopt}}};
  index.projects = {{7, Project{3, "Audit", std::nullopt, "#808080"}}};
  auto records = join_with_index({entry("report.pdf"), entry("b"), entry("new.txt")}, &index);
  ASSERT_EQ(records.size(), 3u);
  // Joining keeps the order of the entries, so records[0] is "report.pdf"; sorting is a separate
  // step.
  EXPECT_EQ(records[0].id, 7);
  EXPECT_EQ(records[0].tags,
            (std::vector<Tag>{{1, "urgent", "#ff0000"}, {2, "tax", std::nullopt}}));
  EXPECT_EQ(records[0].projects.size(), 1u);
  // A stored path that differs in letter case is another path.
  EXPECT_EQ(records[1].id, 0);
  // An entry without a row still becomes a record, with id 0 and no tags.
  EXPECT_EQ(records[2].id, 0);
  EXPECT_TRUE(records[2].tags.empty());
  // Three paths fit in one batch, and the tags are fetched with one query for the batch, not one
  // per record.
  EXPECT_EQ(index.path_batches, std::vector<std::size_t>{3});
  EXPECT_EQ(index.tag_queries, 1u);
}

TEST(ListingIndex, BatchesOfFiveHundredAndNoTagQueryWithoutRows) {
  FakeIndex index;
  std::vector<DirectoryEntry> entries;
  for (int i = 0; i < 1200; ++i) entries.push_back(entry("f" + std::to_string(i)));
  auto records = join_with_index(entries, &index);
  EXPECT_EQ(records.size(), 1200u);
  // 1200 entries split into 500 + 500 and a last, partly filled batch of 200.
  EXPECT_EQ(index.path_batches, (std::vector<std::size_t>{500, 500, 200}));
  // The fake has no rows, so no batch yields a file id and there is nothing to ask tags or
  // projects for.
  EXPECT_EQ(index.tag_queries, 0u);
  EXPECT_EQ(index.project_queries, 0u);
}

TEST(ListingIndex, AFailingIndexStillListsEverything) {
  FakeIndex index;
  index.fail_paths = true;
  // This row would match entry "a", so the id 0 below comes from the failed query and not from a
  // missing row.
  index.rows = {{7, "/data/a"}};
  auto records = join_with_index({entry("a"), entry("b")}, &index);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 0);
}

// Gives each test its own runtime and its own folder to list. Members are destroyed in reverse
// order, so the folder object goes before the runtime does.
class ReadDirectory : public ::testing::Test {
 protected:
  shell::Runtime runtime{shell::Runtime::Options{.workers = 1, .blocking = 2}};
  WorkDir dir;
};

TEST_F(ReadDirectory, ListsAFixtureFolderWithTheRealIndex) {
  fs::create_directory(dir / "b");
  write_file(dir / "a.txt", "12345");
  write_file(dir / ".hidden", "");
  fs::create_directory_symlink(dir / "b", dir / "link");
  // A real index file with the index's own schema.
  testing::TempDir db_dir;
  // The database has a temporary folder of its own; inside the listed folder its files would
  // change the count of four entries.
  auto pool = db::open_file_database(db_dir.path());
  ASSERT_TRUE(pool) << pool.error();
  // The index is matched by exact path, so the stored text has to be the same string the listing
  // builds for this file.
  const std::string a = dir.text("a.txt");
  ASSERT_TRUE((*pool)->execute_batch(
      "INSERT INTO files (id, path, name, size, last_modified) VALUES (41, '" + a +
      "', 'a.txt', 5, 0);"
      "INSERT INTO tags (id, name, color) VALUES (5, 'red', '#f00');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (41, 5);"
      "INSERT INTO projects (id, name, description) VALUES (6, 'Plan', 'the plan');"
      "INSERT INTO file_projects (file_id, project_id) VALUES (41, 6);"));
  PoolIndexLookup lookup(*pool);

  auto reply = read_directory(runtime, dir.path().string(), &lookup);
  ASSERT_TRUE(reply) << reply.error();
  auto json = nlohmann::json::parse(*reply);
  ASSERT_EQ(json.size(), 4u);
  // The folder leads. The rest sort by name: ".hidden" comes before "a.txt" because '.' is a lower
  // byte than 'a', and "link" follows.
  EXPECT_EQ(json[0]["name"], "b");
  EXPECT_EQ(json[0]["is_directory"], true);
  EXPECT_EQ(json[1]["name"], ".hidden");
  EXPECT_EQ(json[1]["is_hidden"], true);
  EXPECT_EQ(json[2]["name"], "a.txt");
  EXPECT_EQ(json[2]["id"], 41);
  EXPECT_EQ(json[2]["size"], 5);
  EXPECT_EQ(json[2]["path"], a);
  EXPECT_EQ(json[2]["hash"], nullptr);
  EXPECT_EQ(json[2]["tags"], nlohmann::json::parse(R"([{"id":5,"name":"red","color":"#f00"}])"));
  // The project was inserted without a color, yet the reply carries #808080.
  EXPECT_EQ(json[2]["projects"],
            nlohmann::json::parse(
                R"([{"id":6,"name":"Plan","description":"the plan","color":"#808080"}])"));
  // A link to a folder is not a folder: it sorts among the other items.
  EXPECT_EQ(json[3]["name"], "link");
  EXPECT_EQ(json[3]["is_directory"], false);
  EXPECT_EQ(json[3]["id"], 0);
  // The keys in their fixed order.
  auto ordered = nlohmann::ordered_json::parse(*reply);
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they stand in the text, whereas plain json would sort them by
  // name and hide a changed order.
  for (const auto& [key, value] : ordered[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "hash", "size", "last_modified",
                                            "created_at", "is_directory", "is_hidden", "projects",
                                            "tags", "pos_x", "pos_y"}));
}

TEST_F(ReadDirectory, EmptyMissingAndFileAnswers) {
  FakeIndex index;
  fs::create_directory(dir / "empty");
  write_file(dir / "file.txt", "x");
  EXPECT_EQ(read_directory(runtime, dir.text("empty"), &index).value(), "[]");
  // An empty folder is answered without asking the index at all. The check stands here, before the
  // other calls use the same fake.
  EXPECT_TRUE(index.path_batches.empty());
  EXPECT_EQ(read_directory(runtime, dir.text("nope"), &index).error(),
            "Path does not exist: " + dir.text("nope"));
  // The text is the system's own message for "not a directory", without the path, unlike the
  // answer for a missing path.
  EXPECT_EQ(read_directory(runtime, dir.text("file.txt"), &index).error(),
            std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(read_directory(runtime, "rel", &index).error(), path_messages::kNotAbsolute);
}

TEST_F(ReadDirectory, AListingThatHangsAnswersTheTimeOutAndIsAbandoned) {
  // Shared with the abandoned listing, which outlives this test's scope until it is released.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  ListingOptions options;
  // Short, so the test does not sit through a longer wait; the lister cannot finish before the
  // gate opens, so the time-out is certain.
  options.timeout = std::chrono::milliseconds(20);
  options.lister =
      [gate](const std::string&) -> std::expected<std::vector<DirectoryEntry>, std::string> {
    std::unique_lock lock(gate->mutex);
    // The predicate is checked before sleeping and after each wake-up, so a gate opened early or a
    // spurious wake-up is handled correctly.
    gate->changed.wait(lock, [&] { return gate->open; });
    return std::vector<DirectoryEntry>{entry("late")};
  };
  auto reply = read_directory(runtime, dir.path().string(), nullptr, options);
  EXPECT_EQ(reply.error(), "Timed out reading folder: " + dir.path().string() +
                               ". Check Diver's access to this location in system settings.");
  {
    // The flag changes under the mutex, so the change cannot fall between the waiter's check and
    // its sleep. Without this release the abandoned listing would wait forever and keep its thread
    // occupied.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
}

TEST_F(ReadDirectory, ANameThatIsNotUtf8IsLeftOutAndCannotAliasItsLookalike) {
  testing::TempDir logs;
  log::FileLoggerOptions logger;
  logger.folder = logs.path();
  ASSERT_TRUE(log::install_file_logger(std::move(logger)));
  // Byte 0xFF is no UTF-8; U+FFFD is what it would be shown as.
  const std::string invalid = "x\xFFy";
  const std::string lookalike = "x\xEF\xBF\xBDy";
  write_file(dir / invalid, "invalid");
  write_file(dir / lookalike, "lookalike");
  // 0xC3 starts a two-byte UTF-8 sequence whose second byte is absent here, so this folder name is
  // invalid as well.
  fs::create_directory(dir / ("folder\xC3"));
  auto reply = read_directory(runtime, dir.path().string(), nullptr);
  // Uninstalled before the first ASSERT that follows the listing: a failing ASSERT returns at once
  // and would leave the logger installed for later tests.
  log::uninstall_logger();
  ASSERT_TRUE(reply) << reply.error();
  auto json = nlohmann::json::parse(*reply);
  // Three items were created; the two with invalid names are dropped and the listing still
  // succeeds.
  ASSERT_EQ(json.size(), 1u) << *reply;
  EXPECT_EQ(json[0]["name"], lookalike);
  EXPECT_EQ(json[0]["path"], dir.text(lookalike));
  // The path the page gets names the listed file and nothing else.
  EXPECT_EQ(testing::read_file(json[0]["path"].get<std::string>()), "lookalike");
  const std::string log_text = testing::read_file(logs / "desktop.log");
  const std::string folder = dir.path().string();
  // The log shows the invalid byte as the four characters \xFF, so the dropped item can be told
  // from its lookalike.
  EXPECT_NE(log_text.find("left x\\xFFy out of the listing of " + folder +
                          ": the name is not valid UTF-8"),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("left folder\\xC3 out of the listing of " + folder), std::string::npos);
}

TEST_F(ReadDirectory, AListingThatFailsAsATaskAnswersTheRuntimeText) {
  ListingOptions options;
  options.lister =
      [](const std::string&) -> std::expected<std::vector<DirectoryEntry>, std::string> {
    // The exception does not reach the caller: it comes back as an error reply that quotes its
    // what() text.
    throw std::runtime_error("boom");
  };
  auto reply = read_directory(runtime, dir.path().string(), nullptr, options);
  EXPECT_EQ(reply.error(), "Failed to read directory: task panicked with message \"boom\"");
}

}  // namespace
}  // namespace diver::files
