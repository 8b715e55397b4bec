/*
 * Checks index search against a small tree that is scanned into a database: how matches are
 * ranked, confined to a folder, cut into pages and filled with tags and projects. SetUp builds the
 * tree and scans it once, run() sends a request and unwraps the page, and the tests compare names,
 * ids and counters. Files that a test writes later need another scan before a search can find
 * them. Queries of three or more characters go through the full-text table and shorter ones
 * through LIKE, and used_index tells which road was taken. The last test runs both roads as plain
 * SQL and expects the same ids and totals.
 */
#include <gtest/gtest.h>

#include "files/index/root_scan.h"
#include "files/search/indexed_search.h"
#include "files/search/query_text.h"
#include "index_fixture.h"

namespace diver::files::testing {
namespace {

using diver::testing::write_file;
namespace fs = std::filesystem;

class Search : public IndexFixture {
 protected:
  // The expected totals rest on this tree. Four entries hold "report": the folder reports, the two
  // files in it and .reportrc. The 45 notes are enough for several pages. A new entry whose path
  // holds one of the searched words changes the counts.
  void SetUp() override {
    IndexFixture::SetUp();
    fs::create_directories(tree / "work/reports");
    fs::create_directories(tree / "home");
    write_file(tree / "work/reports/Quarterly Report.pdf", "x");
    write_file(tree / "work/reports/report", "x");
    write_file(tree / "work/ab.txt", "x");
    write_file(tree / "home/.reportrc", "x");
    write_file(tree / "home/50% off.txt", "x");
    for (int i = 0; i < 45; ++i) write_file(tree / "home" / ("note" + std::to_string(i)), "x");
    ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  }

  // A failed search is recorded as a test failure and replaced by an empty page, so the caller's
  // checks still have a value to read. Tests that expect a refusal call search_index themselves.
  search::SearchPage run(search::SearchRequest request) {
    auto page = search::search_index(*pool, request);
    EXPECT_TRUE(page) << page.error();
    return page.value_or(search::SearchPage{});
  }

  static std::vector<std::string> names(const search::SearchPage& page) {
    std::vector<std::string> out;
    for (const auto& record : page.files) out.push_back(record.name);
    return out;
  }
};

// The query is padded and in capitals, yet must match as "report". The file report has the exact
// name and comes first, the folder reports starts with the word and comes second, and Quarterly
// Report.pdf and .reportrc hold it further in, which makes 4.
TEST_F(Search, FullTextRanksExactNameThenPrefixAndMarksHiddenNames) {
  auto page = run({.query = "  REPORT "});
  EXPECT_TRUE(page.used_index);
  // Every row below "reports" matches by path; the exact name and the prefix come first.
  ASSERT_GE(page.files.size(), 3u);
  EXPECT_EQ(page.files[0].name, "report");
  EXPECT_EQ(page.files[1].name, "reports");
  EXPECT_EQ(page.total, 4);
  auto hidden = std::find_if(page.files.begin(), page.files.end(),
                             [](const FileRecord& r) { return r.name == ".reportrc"; });
  ASSERT_NE(hidden, page.files.end());
  EXPECT_TRUE(hidden->is_hidden);
}

TEST_F(Search, ShortWordsFallBackToLikeAndPercentIsLiteral) {
  // Letters alone could also be in the temporary folder's random name, which every path holds.
  auto page = run({.query = "B."});
  EXPECT_FALSE(page.used_index);
  EXPECT_EQ(names(page), std::vector<std::string>{"ab.txt"});
  auto percent = run({.query = "50%"});
  EXPECT_TRUE(percent.used_index);
  EXPECT_EQ(names(percent), std::vector<std::string>{"50% off.txt"});
}

TEST_F(Search, ScopeConfinesToTheFolderAndAFileIsNoScope) {
  // The slashes at the end of the scope must not matter: Quarterly Report.pdf and report lie below
  // the folder and give 2.
  auto page = run({.query = "report", .scope_path = at("work/reports") + "//"});
  EXPECT_EQ(page.total, 2);  // below the folder, not the folder itself
  auto refused = search::search_index(*pool, {.query = "x", .scope_path = at("work/ab.txt")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Search location is not an accessible folder");
  // A blank scope is not refused as a missing folder, and a blank query answers an empty page
  // rather than the whole index.
  auto blank = run({.query = " ", .scope_path = std::string(" ")});
  EXPECT_TRUE(blank.used_index);
  EXPECT_EQ(blank.total, 0);
}

TEST_F(Search, ScopeKeepsTheLetterCaseOfItsFolder) {
  // Two folders whose names differ in letter case only are two folders here.
  for (const char* folder : {"Data", "data", "DATA2"}) {
    fs::create_directories(tree / folder);
    write_file(tree / folder / (std::string("in-") + folder + ".log"), "x");
  }
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  struct Case {
    std::string query;
    bool used_index;
  };
  // Two queries take the full-text road and two the LIKE road, since both must keep to the folder.
  // DATA2 begins with the same letters as the scope, so a scope compared without its closing slash
  // and without regard to case would let in a second file.
  for (const Case& c :
       {Case{"log", true}, Case{"in-", true}, Case{"in", false}, Case{"g", false}}) {
    auto page = run({.query = c.query, .scope_path = at("Data")});
    EXPECT_EQ(page.used_index, c.used_index) << c.query;
    EXPECT_EQ(page.total, 1) << c.query;
    EXPECT_EQ(names(page), std::vector<std::string>{"in-Data.log"}) << c.query;
    auto lower = run({.query = c.query, .scope_path = at("data") + "/"});
    EXPECT_EQ(names(lower), std::vector<std::string>{"in-data.log"}) << c.query;
  }
}

// With 45 matches, offset 40 leaves 5 files and next_offset is 40 + 5 = 45, which equals the
// total, so nothing more follows. An offset past the end is kept as it is, a limit of 0 becomes 1
// and a negative offset becomes 0.
TEST_F(Search, PagingClampsLimitAndOffset) {
  auto last = run({.query = "note", .limit = 10, .offset = 40});
  EXPECT_EQ(last.total, 45);
  EXPECT_EQ(last.files.size(), 5u);
  EXPECT_EQ(last.next_offset, 45);
  EXPECT_FALSE(last.has_more);
  auto past = run({.query = "note", .limit = 10, .offset = 50});
  EXPECT_TRUE(past.files.empty());
  EXPECT_EQ(past.next_offset, 50);
  auto tiny = run({.query = "note", .limit = 0, .offset = -5});
  EXPECT_EQ(tiny.files.size(), 1u);
  EXPECT_EQ(tiny.offset, 0);
  EXPECT_TRUE(tiny.has_more);
  EXPECT_EQ(search::effective_limit(10000), 500);
  EXPECT_EQ(search::effective_limit(std::nullopt), 200);
}

TEST_F(Search, RecordsCarryTheirTagsAndProjects) {
  exec(
      "INSERT INTO tags (name, color) VALUES ('urgent', '#f00');"
      "INSERT INTO projects (name, description) VALUES ('Audit', 'yearly');"
      "INSERT INTO file_tags SELECT id, 1 FROM files WHERE name = 'report';"
      "INSERT INTO file_projects (file_id, project_id, pos_x) SELECT id, 1, 3 FROM files WHERE "
      "name = 'report';");
  // The exact name ranks first, so a page of one row is the file that was just linked. The link's
  // pos_x of 3 does not show up in the record's own pos_x, and the project, stored without a
  // colour, comes back with a grey one.
  auto page = run({.query = "report", .limit = 1});
  ASSERT_EQ(page.files.size(), 1u);
  EXPECT_EQ(page.files[0].tags, (std::vector<Tag>{{1, "urgent", std::string("#f00")}}));
  ASSERT_EQ(page.files[0].projects.size(), 1u);
  EXPECT_EQ(page.files[0].projects[0].description, "yearly");
  EXPECT_EQ(page.files[0].projects[0].color, "#808080");
  EXPECT_EQ(page.files[0].pos_x, std::nullopt);
  auto json = search::serialize_search_page(page);
  EXPECT_NE(
      json.find("\"total\":4,\"offset\":0,\"next_offset\":1,\"has_more\":true,\"elapsed_ms\":"),
      std::string::npos)
      << json;
}

// The page is picked in memory from one pass over the matches; it must be the page (and the
// total) that the ranking statements give.
TEST_F(Search, PagesAreTheOnesTheRankingStatementsGive) {
  const std::string fts_page =
      "SELECT f.id FROM file_search JOIN files f ON f.id = file_search.rowid "
      "WHERE file_search MATCH ? AND f.path LIKE ? ESCAPE '\\' ORDER BY CASE "
      "WHEN f.name = ? COLLATE NOCASE THEN 0 WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 1 "
      "ELSE 2 END, bm25(file_search, 8.0, 1.0), f.last_modified DESC, f.id ASC LIMIT ? OFFSET ?";
  const std::string like_page =
      "SELECT f.id FROM files f WHERE (f.name LIKE ? ESCAPE '\\' COLLATE NOCASE "
      "OR f.path LIKE ? ESCAPE '\\' COLLATE NOCASE) AND f.path LIKE ? ESCAPE '\\' ORDER BY "
      "CASE WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 0 ELSE 1 END, "
      "f.last_modified DESC, f.id ASC LIMIT ? OFFSET ?";
  // Older files and equal times, so that every key of the order decides somewhere.
  exec("UPDATE files SET last_modified = 1000 + id % 3 WHERE name LIKE 'note%'");
  struct Case {
    std::string query;
    std::int64_t limit, offset;
    std::optional<std::string> scope;
  };
  // The cases cover both roads, with and without a scope, and pages that start inside the ranking.
  // For "NOTE1" the matches are note1 and note10 to note19; offset 1 skips the exact name, so the
  // page starts among the names that merely begin with it.
  const std::vector<Case> cases = {{"note", 10, 0, {}},           {"note", 10, 40, {}},
                                   {"NOTE1", 5, 1, {}},           {"report", 2, 1, {}},
                                   {"report", 50, 0, at("work")}, {"e", 7, 3, {}},
                                   {"no", 20, 10, at("home")},    {"txt note", 3, 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.offset));
    auto page =
        run({.query = c.query, .limit = c.limit, .offset = c.offset, .scope_path = c.scope});
    // LIKE ignores ASCII letter case by default, while the search tells folders apart by it. The
    // two agree here because no folders of this tree differ in case alone; "%" stands for no
    // scope.
    const std::string scope = c.scope
                                  ? search::like_pattern(*c.scope + "/", search::LeadingPercent::No)
                                  : std::string("%");
    const std::string prefix = search::like_pattern(c.query, search::LeadingPercent::No);
    const std::string contains = search::like_pattern(c.query, search::LeadingPercent::Yes);
    std::vector<std::int64_t> expected;
    auto match = search::fts_match_query(c.query);
    // Both lists have six values in the order of their statement's placeholders, with limit and
    // offset at positions 4 and 5. The count below overwrites those two positions, so a changed
    // statement must keep them there.
    std::vector<db::SqlValue> params =
        match ? std::vector<db::SqlValue>{*match, scope, c.query, prefix, c.limit, c.offset}
              : std::vector<db::SqlValue>{contains, contains, scope, prefix, c.limit, c.offset};
    ASSERT_TRUE(pool->query(match ? fts_page : like_page, params,
                            [&](db::Statement& row) -> db::SqlResult<void> {
                              expected.push_back(row.column_int(0));
                              return {};
                            }));
    std::vector<std::int64_t> got;
    for (const auto& record : page.files) got.push_back(record.id);
    EXPECT_EQ(got, expected);
    std::int64_t total = 0;
    // SQLite reads a negative LIMIT as no limit, so the same statement now returns the full set of
    // matches to count.
    params[4] = std::int64_t{-1};
    params[5] = std::int64_t{0};
    ASSERT_TRUE(pool->query(match ? fts_page : like_page, params,
                            [&](db::Statement&) -> db::SqlResult<void> {
                              ++total;
                              return {};
                            }));
    EXPECT_EQ(page.total, total);
    EXPECT_EQ(page.used_index, match.has_value());
  }
}

}  // namespace
}  // namespace diver::files::testing
