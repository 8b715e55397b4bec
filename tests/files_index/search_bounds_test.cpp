// The search under pressure: a commit landing while it ranks, a damaged full-text table, a
// query of thousands of words.
#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "files/index/full_text_segments.h"
#include "files/search/full_text_postings.h"
#include "files/search/indexed_search.h"
#include "index_fixture.h"
#include "shell/blocking.h"
#include "shell/runtime.h"

// Every thread the process starts is counted: a search must not start one per word.
namespace {
std::atomic<std::size_t> threads_started{0};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  threads_started.fetch_add(1);
  return real(thread, attributes, start, argument);
}

namespace diver::files::testing {
namespace {

// Ranges and counts are shared out from a few rows on, so a small table takes every road.
search::RangeSplit eager_split() {
  return {.connections = 3,
          .pieces = 16,
          .rows_each = 50,
          .rows_before_help = 1,
          .rows_for_side_counts = 1,
          .read_rare_lists = false};
}

class SearchBounds : public IndexFixture {
 protected:
  // `count` rows named "<stem> <k>.txt" with ids from `first_id`, in one transaction.
  void insert_rows(const std::string& stem, std::int64_t first_id, int count) {
    std::string sql = "BEGIN;";
    for (int k = 0; k < count; ++k)
      sql += fmt::format(
          "INSERT INTO files (id, path, name, size, last_modified, is_directory, added_at) VALUES "
          "({0}, '/data/{1} {2}.txt', '{1} {2}.txt', 1, {3}, 0, 0);",
          first_id + k, stem, k, k % 7);
    exec(sql + "COMMIT;");
  }

  struct Page {
    std::vector<std::int64_t> ids;
    std::int64_t total = 0;
    bool operator==(const Page&) const = default;
  };

  // What the page statement itself answers (no scope) for `query` of one word.
  Page statement_page(const std::string& query, std::int64_t limit) {
    return statement_page(query, limit, "\"" + query + "\"");
  }
  Page statement_page(const std::string& query, std::int64_t limit, const std::string& match) {
    Page page;
    page.total = number(fmt::format(
        "SELECT COUNT(*) FROM file_search JOIN files f ON f.id = file_search.rowid WHERE "
        "file_search MATCH '{}'",
        match));
    auto done = pool->query(
        fmt::format("SELECT f.id FROM file_search JOIN files f ON f.id = file_search.rowid "
                    "WHERE file_search MATCH '{}' ORDER BY CASE WHEN f.name = '{}' COLLATE NOCASE "
                    "THEN 0 WHEN f.name LIKE '{}%' COLLATE NOCASE THEN 1 ELSE 2 END, "
                    "bm25(file_search, 8.0, 1.0), f.last_modified DESC, f.id ASC LIMIT {}",
                    match, query, query, limit),
        {}, [&](db::Statement& row) -> db::SqlResult<void> {
          page.ids.push_back(row.column_int(0));
          return {};
        });
    EXPECT_TRUE(done) << done.error();
    return page;
  }

  Page search_page(const std::string& query, std::int64_t limit,
                   search::RangeSplit split = eager_split()) {
    search::SearchRequest request{query, limit, 0, std::nullopt, split};
    auto found = search::search_index(*pool, request);
    EXPECT_TRUE(found) << found.error();
    Page page;
    if (!found) return page;
    page.total = found->total;
    for (const FileRecord& record : found->files) page.ids.push_back(record.id);
    return page;
  }
};

TEST_F(SearchBounds, ASearchDuringLargeCommitsAnswersTheStatementsPageOfOneState) {
  insert_rows("alpha report", 1, 300);
  const Page before = statement_page("report", 40);
  insert_rows("beta report", 1000, 3000);
  const Page after = statement_page("report", 40);
  exec("DELETE FROM files WHERE id >= 1000");
  ASSERT_EQ(statement_page("report", 40), before);
  ASSERT_NE(before, after);

  // The large rows come and go while searches run: each answer is one of the two states'.
  std::atomic<bool> writing{true};
  std::jthread writer([&] {
    for (int round = 0; round < 12; ++round) {
      insert_rows("beta report", 1000, 3000);
      exec("DELETE FROM files WHERE id >= 1000");
    }
    writing = false;
  });
  int searches = 0;
  while (writing.load() || searches < 5) {
    const Page got = search_page("report", 40);
    ++searches;  // on a failure the writer is joined as it goes out of scope
    ASSERT_TRUE(got == before || got == after)
        << "search " << searches << ": total " << got.total << " (states: " << before.total << ", "
        << after.total << ")";
  }
}

TEST_F(SearchBounds, ADamagedSegmentStillAnswersTheSearch) {
  // Few rows: the segment is one leaf, so a word's list may run on to the segment's last page.
  insert_rows("file", 1, 20);
  insert_rows("zzzz", 500, 2);
  exec("INSERT INTO file_search(file_search) VALUES ('optimize')");
  const Page expected = statement_page("file", 20);
  const Page expected_several = statement_page("file txt", 20, "\"file\" AND \"txt\"");
  // The structure record now says the segment runs on for 2^63 pages.
  auto record = strings("SELECT hex(block) FROM file_search_data WHERE id = 10");
  ASSERT_EQ(record.size(), 1u);
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < record[0].size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(record[0].substr(i, 2), nullptr, 16)));
  auto structure = index::decode_structure(bytes);
  ASSERT_TRUE(structure);
  for (auto& level : structure->levels)
    for (auto& segment : level) segment.last_page = segment.first_page + (std::uint64_t{1} << 63);
  std::string hex;
  for (unsigned char byte : index::encode_structure(*structure)) hex += fmt::format("{:02X}", byte);
  exec("UPDATE file_search_data SET block = X'" + hex + "' WHERE id = 10");

  {
    // Read as a count of pages, that is a list too long to read from its pages, not a short
    // one.
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error();
    auto reader = search::PostingReader::open(**connection);
    ASSERT_TRUE(reader && *reader);
    auto pages = (*reader)->pages("fil");
    ASSERT_TRUE(pages) << pages.error();
    EXPECT_GT(*pages, 1000);
  }
  search::RangeSplit lists;  // the default: a rare word is read from its lists
  EXPECT_EQ(search_page("file", 20, lists), expected);
  // A query of several words too.
  EXPECT_EQ(search_page("file txt", 20, lists), expected_several);
}

TEST_F(SearchBounds, AQueryOfThousandsOfWordsStartsAFewThreads) {
  insert_rows("word0001 word0002", 1, 50);
  std::string query;
  for (int k = 0; k < 5000; ++k) query += fmt::format("word{:04} ", k + 1);
  for (const search::RangeSplit& split : {eager_split(), search::RangeSplit{}}) {
    const std::size_t before = threads_started.load();
    const Page got = search_page(query, 10, split);
    const std::size_t started = threads_started.load() - before;
    EXPECT_EQ(got.total, 0);
    EXPECT_LE(started, std::max<std::size_t>(1, std::thread::hardware_concurrency()));
  }
}

// A search holds the page cache of each connection it reads on small and gives the connections
// back to the pool with their caches as they were.
TEST_F(SearchBounds, ASearchGivesItsConnectionsBackWithTheirCacheSizes) {
  insert_rows("budget plan", 1, 400);
  // Every connection the pool may have, so that the search can open no other.
  auto cache_sizes = [&](std::optional<int> set) {
    std::vector<db::PooledConnection> held;
    std::vector<std::int64_t> sizes;
    for (int k = 0; k < static_cast<int>(db::PoolOptions{}.max_connections); ++k) {
      auto connection = pool->acquire();
      if (!connection) break;
      held.push_back(std::move(*connection));
      db::Connection& c = *held.back();
      if (set) {
        EXPECT_TRUE(c.execute_batch(fmt::format("PRAGMA cache_size = {}", *set + k)));
      }
      auto size = c.prepare("PRAGMA cache_size");
      EXPECT_TRUE(size && (*size)->step().value_or(false));
      if (size) {
        sizes.push_back((*size)->column_int(0));
        (*size)->reset();
      }
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  };
  const std::vector<std::int64_t> before = cache_sizes(1000);
  ASSERT_EQ(before, (std::vector<std::int64_t>{1000, 1001, 1002, 1003, 1004}));
  // Side counts and helpers take the other connections; the lists' way reads on the search's.
  for (bool lists : {false, true}) {
    search::RangeSplit split = eager_split();
    split.read_rare_lists = lists;
    const Page got = search_page("budget plan", 20, split);
    EXPECT_EQ(got, statement_page("budget plan", 20, "\"budget\" \"plan\""));
    EXPECT_EQ(cache_sizes(std::nullopt), before);
  }
}

// At the program's end a search starts no helper or counter thread and answers that it stopped;
// the same search before the stop takes both.
TEST_F(SearchBounds, ASearchAtTheProgramsEndStartsNoThreadAndAnswersStopped) {
  insert_rows("alpha report", 1, 3000);
  const search::SearchRequest request{"alpha report", 40, 0, std::nullopt, eager_split()};
  shell::Runtime runtime({.workers = 1, .blocking = 1});
  auto search_on_the_pool = [&](bool stop_first) {
    return shell::start_blocking(
               runtime,
               [&] {
                 if (stop_first) runtime.request_stop();
                 const std::size_t before = threads_started.load();
                 auto found = search::search_index(*pool, request);
                 return std::pair{threads_started.load() - before, std::move(found)};
               })
        .wait();
  };
  auto running = search_on_the_pool(false);
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->second) << running->second.error();
  EXPECT_GT(running->first, 0u);
  auto stopped = search_on_the_pool(true);
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(stopped->second) << "the search ran to its end";
  EXPECT_EQ(stopped->second.error(), search::kSearchStopped);
  EXPECT_EQ(stopped->first, 0u);
  runtime.shutdown();
}

}  // namespace
}  // namespace diver::files::testing
