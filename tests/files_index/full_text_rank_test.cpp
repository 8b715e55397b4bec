#include "files/search/full_text_rank.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <map>

#include "files/index/root_scan.h"
#include "files/search/indexed_search.h"
#include "files/search/query_text.h"
#include "index_fixture.h"

namespace diver::files::testing {
namespace {

using diver::testing::write_file;
namespace fs = std::filesystem;

TEST(FullTextRankParts, CountsTokensAndPlacesAsTheTrigramTokenizer) {
  struct Case {
    std::string text, phrase;
    std::int64_t places, tokens;
  };
  for (const Case& c : std::vector<Case>{{"report.pdf", "report", 1, 8},
                                         {"ReportREPORT", "report", 2, 10},
                                         {"aaaa", "aaa", 2, 2},
                                         {"aaaaa", "aaaa", 2, 3},
                                         {"abab ab", "bab", 1, 5},
                                         {"ab", "abc", 0, 0},
                                         {"abc", "abc", 1, 1},
                                         {"", "abc", 0, 0},
                                         {"x\"y\"z", "\"y\"", 1, 3}}) {
    EXPECT_EQ(search::occurrences(c.text, c.phrase), c.places) << c.text << " / " << c.phrase;
    EXPECT_EQ(search::trigram_tokens(c.text), c.tokens) << c.text;
  }
}

TEST(FullTextRankParts, FoldsOnlyAsciiWordsOfThreeOrMore) {
  using Words = std::optional<std::vector<std::string>>;
  EXPECT_EQ(search::ascii_phrases("ab REPORT x"), Words({"report"}));
  EXPECT_EQ(search::ascii_phrases("Tax 2019\xE3\x80\x80Kitchen"),
            Words({"tax", "2019", "kitchen"}));
  EXPECT_EQ(search::ascii_phrases("\xC3\xBC"
                                  "ab report"),
            std::nullopt);                                                 // a kept word
  EXPECT_EQ(search::ascii_phrases("\xC3\xBC report"), Words({"report"}));  // a short one
  EXPECT_EQ(search::ascii_phrases("ab cd"), std::nullopt);
  EXPECT_FALSE(search::foldable("r\xC3\xA9sum\xC3\xA9"));
  EXPECT_FALSE(search::foldable(std::string("a\0b", 3)));
  EXPECT_TRUE(search::foldable("Plain text (1).PDF"));
}

TEST(FullTextRankParts, ReadsTheAveragesRecord) {
  // 300 rows (two bytes), 5 tokens in the name, 70000 in the path (three bytes).
  const std::vector<unsigned char> record = {0x82, 0x2C, 0x05, 0x84, 0xA2, 0x70};
  auto totals = search::decode_averages(record, 2);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->rows, 300);
  EXPECT_EQ(totals->tokens, 70005);
  EXPECT_EQ(search::decode_averages(std::span(record).first(4), 2), std::nullopt);
  EXPECT_EQ(search::decode_averages({}, 2), std::nullopt);
}

class FullTextRank : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    // Names and paths that put every input of the score to work: repeated and overlapping
    // trigrams, names shorter than three characters, letters of both cases, texts SQLite
    // alone can fold (non-ASCII, a long s, a Kelvin sign), quotation marks, equal times.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/home/user/work", "work"},
        {"/home/user/work/report", "report"},
        {"/home/user/work/Report.pdf", "Report.pdf"},
        {"/home/user/work/reportreport.txt", "reportreport.txt"},
        {"/home/user/work/REPORT REPORT report", "REPORT REPORT report"},
        {"/home/user/work/reports/q1 report.xlsx", "q1 report.xlsx"},
        {"/home/user/work/reports/ab", "ab"},
        {"/home/user/work/reports/x", "x"},
        {"/home/user/aaaa", "aaaa"},
        {"/home/user/aaaa/aaaaaaa", "aaaaaaa"},
        {"/home/user/aaaa/aa", "aa"},
        {"/home/user/Bericht \xC3\x9C"
         "ber report.pdf",
         "Bericht \xC3\x9C"
         "ber report.pdf"},
        {"/home/user/r\xC3\xA9sum\xC3\xA9/report", "report"},
        {"/home/user/\xC5\xBFtra\xC3\x9F"
         "e report",
         "\xC5\xBFtra\xC3\x9F"
         "e report"},
        {"/home/user/\xE2\x84\xAA"
         "elvin report",
         "\xE2\x84\xAA"
         "elvin report"},
        {"/home/user/say \"report\" now", "say \"report\" now"},
        {"/home/user/tax 2019/kitchen tax.pdf", "kitchen tax.pdf"},
        {"/home/user/tax 2019/kitchen-2019.jpg", "kitchen-2019.jpg"},
        {"/home/user/tax 2019/Tax", "Tax"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto done = pool->execute(
          "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
          "VALUES (?, ?, 1, ?, 0, 1)",
          {rows[i].first, rows[i].second, std::int64_t{1000 + static_cast<std::int64_t>(i % 3)}});
      ASSERT_TRUE(done) << done.error();
    }
  }

  // SQLite's own score of every match.
  std::map<std::int64_t, double> bm25_of(const std::string& match) {
    std::map<std::int64_t, double> scores;
    auto done = pool->query(
        "SELECT rowid, bm25(file_search, 8.0, 1.0) FROM file_search WHERE file_search MATCH ?",
        {match}, [&](db::Statement& row) -> db::SqlResult<void> {
          scores[row.column_int(0)] = row.column_double(1);
          return {};
        });
    EXPECT_TRUE(done) << done.error();
    return scores;
  }
};

const std::vector<std::string> kQueries = {"report",   "REPORT",        "rep",         "aaa",
                                           "aaaa",     "home",          "user report", "ab report",
                                           "tax",      "Tax 2019",      "kitchen tax", "\"report\"",
                                           "port rep", "report report", "user/work"};

// The scores computed from the rows' texts are bm25()'s, to the bit, also where half the table
// or more matches (bm25 then clips the weight of the phrase).
TEST_F(FullTextRank, ScoresAreTheOnesOfBm25ToTheBit) {
  for (const std::string& query : kQueries) {
    SCOPED_TRACE(query);
    const auto match = search::fts_match_query(query);
    ASSERT_TRUE(match);
    auto ranked = search::rank_full_text_matches(*pool, query, *match, "");
    ASSERT_TRUE(ranked) << ranked.error();
    ASSERT_TRUE(*ranked) << "the query is ASCII, so this pass ranks it";
    const auto expected = bm25_of(*match);
    ASSERT_EQ((*ranked)->size(), expected.size());
    for (const search::RankedMatch& got : **ranked) {
      ASSERT_TRUE(expected.contains(got.id)) << got.id;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.score),
                std::bit_cast<std::uint64_t>(expected.at(got.id)))
          << "row " << got.id << ": " << got.score << " vs " << expected.at(got.id);
    }
  }
}

TEST_F(FullTextRank, LeavesQueriesItCannotFoldToSqlite) {
  // Long s and dotted capital I may fold onto ASCII letters; the micro sign folds out of the
  // Latin letters, and Greek and the euro sign are none.
  for (const std::string& query : std::vector<std::string>{"\xC5\xBF"
                                                           "can",
                                                           "\xC4\xB0stanbul", "\xC2\xB5m_x",
                                                           "\xCE\xA9mega", "\xE2\x82\xACuro"}) {
    auto ranked = search::rank_full_text_matches(*pool, query, *search::fts_match_query(query), "");
    ASSERT_TRUE(ranked) << ranked.error();
    EXPECT_FALSE(*ranked) << query;
  }
}

TEST_F(FullTextRank, ScopeIsTheExactFolderPrefix) {
  auto ranked = search::rank_full_text_matches(*pool, "report", "\"report\"", "/home/user/work/");
  ASSERT_TRUE(ranked && *ranked);
  EXPECT_EQ((*ranked)->size(),
            static_cast<std::size_t>(number(
                "SELECT count(*) FROM file_search JOIN files f ON f.id = file_search.rowid WHERE "
                "file_search MATCH '\"report\"' AND substr(f.path, 1, 16) = '/home/user/work/'")));
  auto other_case = search::rank_full_text_matches(*pool, "report", "\"report\"", "/home/USER/");
  ASSERT_TRUE(other_case && *other_case);
  EXPECT_TRUE((*other_case)->empty());
}

// Pages of the search, ties on every key included, are the ones of the ranking statement with
// SQLite's bm25().
TEST_F(FullTextRank, PagesFollowTheRankingStatement) {
  const std::string fts_page =
      "SELECT f.id FROM file_search JOIN files f ON f.id = file_search.rowid "
      "WHERE file_search MATCH ? AND f.path LIKE ? ESCAPE '\\' ORDER BY CASE "
      "WHEN f.name = ? COLLATE NOCASE THEN 0 WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 1 "
      "ELSE 2 END, bm25(file_search, 8.0, 1.0), f.last_modified DESC, f.id ASC LIMIT ? OFFSET ?";
  std::vector<std::string> queries = kQueries;
  queries.push_back(
      "\xC3\x9C"
      "ber report");
  for (const std::string& query : queries) {
    for (std::int64_t offset : {0, 2}) {
      SCOPED_TRACE(query + " from " + std::to_string(offset));
      auto page = search::search_index(*pool, {.query = query, .limit = 7, .offset = offset});
      ASSERT_TRUE(page) << page.error();
      std::vector<std::int64_t> expected;
      ASSERT_TRUE(pool->query(
          fts_page,
          {*search::fts_match_query(query), std::string("%"), query,
           search::like_pattern(query, search::LeadingPercent::No), std::int64_t{7}, offset},
          [&](db::Statement& row) -> db::SqlResult<void> {
            expected.push_back(row.column_int(0));
            return {};
          }));
      std::vector<std::int64_t> got;
      for (const FileRecord& record : page->files) got.push_back(record.id);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(page->total,
                static_cast<std::int64_t>(bm25_of(*search::fts_match_query(query)).size()));
    }
  }
}

// The rank class computed here is the page statement's CASE, as SQLite evaluates it, for names
// in and out of ASCII; names SQLite would compare in its own way are left to it.
TEST_F(FullTextRank, RankClassesAreTheStatementsOnes) {
  const std::vector<std::string> names = {"report",
                                          "REPORT",
                                          "Report.pdf",
                                          "reportreport",
                                          "repor",
                                          "q1 report",
                                          "",
                                          "rep_rt",
                                          "50% off",
                                          "50%",
                                          "a\\b",
                                          "\xC3\x9C"
                                          "ber",
                                          "\xC3\xBC"
                                          "ber report",
                                          "\xE2\x84\xAA"
                                          "elvin",
                                          "kelvin",
                                          "stra\xC3\x9F"
                                          "e 1"};
  const std::vector<std::string> queries = {"report",
                                            "rep_rt",
                                            "50%",
                                            "a\\b",
                                            "\xC3\xBC"
                                            "ber",
                                            "KELVIN",
                                            "stra\xC3\x9F"
                                            "e"};
  for (const std::string& query : queries) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " / " + query);
      std::int64_t expected = -1;
      ASSERT_TRUE(pool->query(
          "SELECT CASE WHEN ?1 = ?2 COLLATE NOCASE THEN 0 WHEN ?1 LIKE ?3 ESCAPE '\\' COLLATE "
          "NOCASE THEN 1 ELSE 2 END",
          {name, query, search::like_pattern(query, search::LeadingPercent::No)},
          [&](db::Statement& row) -> db::SqlResult<void> {
            expected = row.column_int(0);
            return {};
          }));
      EXPECT_EQ(search::name_rank_class(name, query), expected);
    }
  }
  EXPECT_EQ(search::name_rank_class(std::string("rep\0ort", 7), "rep"), std::nullopt);
  EXPECT_EQ(search::name_rank_class("rep\xC3", "rep"), std::nullopt);
}

// ascii_texts, which decides where SQLite's bm25() must score, on every side of its word test.
TEST_F(FullTextRank, AsciiTextsTellsTextsOfAsciiWithoutNul) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"ascii_texts('report', '/home/user/a longer path of many words')", 1},
      {"ascii_texts('', '')", 1},
      {"ascii_texts('report')", 1},
      {"ascii_texts('/home/user/r\xC3\xA9sum\xC3\xA9')", 0},
      {"ascii_texts('abcdefghijklm\xC3\xA9')", 0},
      {"ascii_texts('abc\xC3\xA9')", 0},
      {"ascii_texts(CAST(x'6162636465666768006a' AS TEXT))", 0},
      {"ascii_texts(CAST(x'610062' AS TEXT))", 0},
      {"ascii_texts('report', 7)", 0},
      {"ascii_texts(NULL, 'report')", 0},
      {"ascii_texts(x'616263')", 0},
      {"ascii_texts('~\x7F\x01')", 1}};
  for (const auto& [call, expected] : cases) EXPECT_EQ(number("SELECT " + call), expected) << call;
}

// Split into rowid ranges (every match set straddles their borders here, several connections
// reading them side by side, or one reading them in turn), the pass keeps the total and the
// first matches of one range, for every number kept.
TEST_F(FullTextRank, RangesKeepTheMatchesOfOneRange) {
  // More rows, so that ranges hold several matches and ties on the time.
  for (int i = 0; i < 60; ++i)
    exec(
        "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) VALUES "
        "('/home/user/more/report " +
        std::to_string(i % 7) + " copy " + std::to_string(i) + "', 'report " +
        std::to_string(i % 7) + "', 1, " + std::to_string(1000 + i % 2) + ", 0, 1)");
  const search::RangeSplit one{.connections = 1, .pieces = 1};
  const std::vector<search::RangeSplit> splits = {
      {.connections = 4, .pieces = 16, .rows_each = 1, .rows_before_help = 0},
      {.connections = 2,
       .pieces = 5,
       .rows_each = 3,
       .rows_before_help = 0,
       .rows_for_side_counts = 0},
      {.connections = 1, .pieces = 1, .rows_for_side_counts = 0},
      {.connections = 1, .pieces = 16, .rows_each = 1, .rows_before_help = 0},
      {.connections = 4, .pieces = 16, .rows_each = 1, .rows_before_help = 1000000}};
  // The rows below "/home/user/" include ones only bm25() can score (non-ASCII texts).
  for (const std::string& query : kQueries) {
    SCOPED_TRACE(query);
    const auto match = *search::fts_match_query(query);
    auto all = search::best_full_text_matches(*pool, query, match, "/home/user/", 1000, one);
    ASSERT_TRUE(all && *all);
    const std::vector<search::RankedMatch>& whole = (*all)->best;
    ASSERT_EQ(whole.size(), static_cast<std::size_t>((*all)->total));
    for (std::size_t s = 0; s < splits.size(); ++s) {
      // Every number kept near both ends, every fifth between.
      for (std::size_t keep = 0; keep <= whole.size() + 1;
           keep += keep < 6 || keep + 3 > whole.size() ? 1 : 5) {
        SCOPED_TRACE("split " + std::to_string(s) + ", keep " + std::to_string(keep));
        auto split =
            search::best_full_text_matches(*pool, query, match, "/home/user/", keep, splits[s]);
        ASSERT_TRUE(split && *split);
        EXPECT_EQ((*split)->total, (*all)->total);
        ASSERT_EQ((*split)->best.size(), std::min(keep, whole.size()));
        for (std::size_t i = 0; i < (*split)->best.size(); ++i) {
          EXPECT_EQ((*split)->best[i].id, whole[i].id) << i;
          EXPECT_EQ(std::bit_cast<std::uint64_t>((*split)->best[i].score),
                    std::bit_cast<std::uint64_t>(whole[i].score));
        }
      }
    }
  }
}

// With no connection to spare, the search still answers, on the one it has.
TEST_F(FullTextRank, ASearchWithoutSpareConnectionsAnswersAlone) {
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 4; ++i) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error();
    held.push_back(std::move(*connection));
  }
  // One phrase, and several whose counts would run beside the pass.
  for (const std::string query : {"report", "user report"}) {
    SCOPED_TRACE(query);
    search::SearchRequest request{.query = query, .limit = 5, .offset = 1};
    request.split = {.connections = 4,
                     .pieces = 16,
                     .rows_each = 1,
                     .rows_before_help = 0,
                     .rows_for_side_counts = 0};
    auto crowded = search::search_index(*pool, request);
    ASSERT_TRUE(crowded) << crowded.error();
    std::vector<db::PooledConnection> spare = std::move(held);
    spare.clear();
    request.split = {.connections = 1, .pieces = 1};
    auto alone = search::search_index(*pool, request);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(crowded->total, alone->total);
    std::vector<std::int64_t> a, b;
    for (const FileRecord& record : crowded->files) a.push_back(record.id);
    for (const FileRecord& record : alone->files) b.push_back(record.id);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 5u);
    // Crowded again for the next query.
    for (int i = 0; i < 4; ++i) {
      auto connection = pool->acquire();
      ASSERT_TRUE(connection) << connection.error();
      held.push_back(std::move(*connection));
    }
  }
}

// A full-text row without its `files` row still counts for the weight of the phrase (as in
// bm25()), but is no match.
TEST_F(FullTextRank, FullTextRowsWithoutTheirRowCountOnlyForTheWeight) {
  exec(
      "INSERT INTO file_search(rowid, name, path) VALUES (9999, 'orphan report', "
      "'/gone/orphan report')");
  auto ranked = search::rank_full_text_matches(*pool, "report", "\"report\"", "");
  ASSERT_TRUE(ranked && *ranked);
  auto expected = bm25_of("\"report\"");
  ASSERT_TRUE(expected.contains(9999));
  expected.erase(9999);
  ASSERT_EQ((*ranked)->size(), expected.size());
  for (const search::RankedMatch& got : **ranked)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.score),
              std::bit_cast<std::uint64_t>(expected.at(got.id)));
}

// The bulk fill of a scan changes the full-text buffer and merging, and sets each stored setting
// back: none stays none, a stored value stays that value.
TEST_F(FullTextRank, BulkFillLeavesTheFullTextSettingsAsTheyWere) {
  struct Setting {
    const char* key;
    int stored;
  };
  const Setting settings[] = {{"hashsize", 123456}, {"automerge", 7}};
  auto write_files = [&](const std::string& folder) {
    fs::create_directories(tree / folder);
    for (int i = 0; i < 300; ++i)
      write_file(tree / folder / ("note " + std::to_string(i) + ".txt"), "x");
  };
  auto stored = [&](const Setting& setting, const char* what) {
    return number(
        fmt::format("SELECT {} FROM file_search_config WHERE k = '{}'", what, setting.key));
  };
  write_files("first");
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  for (const Setting& setting : settings) EXPECT_EQ(stored(setting, "count(*)"), 0) << setting.key;
  for (const Setting& setting : settings)
    exec(fmt::format("INSERT INTO file_search(file_search, rank) VALUES ('{}', {})", setting.key,
                     setting.stored));
  write_files("second");
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  for (const Setting& setting : settings)
    EXPECT_EQ(stored(setting, "v"), setting.stored) << setting.key;
  // Every row is in the full-text index, as the content says.
  exec("INSERT INTO file_search(file_search, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(number("SELECT count(*) FROM file_search WHERE file_search MATCH '\"note\"'"), 600);
}

}  // namespace
}  // namespace diver::files::testing
