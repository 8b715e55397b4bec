#include "files/search/full_text_fold.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/search/full_text_rank.h"
#include "files/search/indexed_search.h"
#include "files/search/query_text.h"
#include "full_text_checks.h"
#include "index_fixture.h"

namespace diver::files::testing {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

using FullTextFold = IndexFixture;

// Each character of the range folds as SQLite's own tokenizer folds it: the trigram it makes of
// "a", the character and "b".
TEST_F(FullTextFold, EachLatinCharacterFoldsAsTheTokenizerFoldsIt) {
  exec(
      "CREATE VIRTUAL TABLE temp.folds USING fts5(x, tokenize='trigram case_sensitive 0');"
      "CREATE VIRTUAL TABLE temp.fold_terms USING fts5vocab(temp, folds, instance);");
  std::string insert = "BEGIN;";
  for (char32_t c = 0x41; c < 0x300; ++c)
    if (c >= 0x80 || (c >= 'A' && c <= 'Z'))
      insert += fmt::format("INSERT INTO temp.folds(rowid, x) VALUES ({}, 'a{}b');",
                            static_cast<int>(c), utf8(c));
  exec(insert + "COMMIT;");
  int checked = 0;
  ASSERT_TRUE(pool->query("SELECT doc, term FROM temp.fold_terms", {},
                          [&](db::Statement& row) -> db::SqlResult<void> {
                            const auto c = static_cast<char32_t>(row.column_int(0));
                            EXPECT_EQ(row.column_text(1), "a" + utf8(search::latin_fold(c)) + "b")
                                << std::hex << static_cast<int>(c);
                            ++checked;
                            return {};
                          }));
  EXPECT_EQ(checked, 26 + 0x280);
}

// Queries with Latin letters are answered from the lists with the statements' total, order and
// scores to the bit, in and out of a folder, their letters matched in any case: ü/Ü, é/É; ß
// (which has no capital of its own in the table) only itself. Words with long s or dotted
// capital I, or with a letter folding out of the range (micro sign), and words that match a row
// holding such a letter ("zürich" in the long s's row), are left to SQLite.
TEST_F(FullTextFold, LatinQueriesAnswerFromTheListsAsTheStatements) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Zürich_Plan_12.pdf", "/home/u/Reisen/Zürich_Plan_12.pdf"},
      {"ZÜRICH_PLAN_12 (Kopie).pdf", "/home/u/Übersicht/ZÜRICH_PLAN_12 (Kopie).pdf"},
      {"zurich_plan_12.txt", "/home/u/Docs/zurich_plan_12.txt"},
      {"Plan.txt", "/home/u/Zürich_Plan_12/Plan.txt"},
      {"Straße_Plan.odt", "/home/u/Übersicht/Straße_Plan.odt"},
      {"STRASSE_Plan.odt", "/home/u/Docs/STRASSE_Plan.odt"},
      {"Café Müller.jpg", "/home/u/Bilder/Café Müller.jpg"},
      {"CAFÉ MÜLLER café.jpg", "/home/u/Bilder/CAFÉ MÜLLER café.jpg"},
      {"ſcan_Zürich.txt", "/home/u/Docs/ſcan_Zürich.txt"},
      {"İstanbul_Plan.txt", "/home/u/Reisen/İstanbul_Plan.txt"},
      {"µm_Maße.txt", "/home/u/Docs/µm_Maße.txt"},
  };
  exec("INSERT INTO file_search(file_search, rank) VALUES ('pgsz', 64)");
  std::string insert = "BEGIN;";
  for (int copy = 0; copy < 12; ++copy)
    for (std::size_t i = 0; i < rows.size(); ++i)
      insert += fmt::format(
          "INSERT INTO files (path, name, size, last_modified) VALUES ('{}{}', '{}', 1, {});",
          rows[i].second, copy == 0 ? "" : fmt::format(".{}", copy), rows[i].first,
          1000 + (copy * 5 + static_cast<int>(i)) % 4);
  exec(insert + "COMMIT;");

  struct Case {
    std::string query;
    bool from_lists;
  };
  const Case cases[] = {{"Zürich_Plan_12", true}, {"zÜRICH", false},        {"ürich_pl", true},
                        {"Straße", true},         {"STRAßE_plan", true},    {"café", true},
                        {"CAFÉ müller", true},    {"Zürich plan_12", true}, {"éxyz", true},
                        {"ſcan", false},          {"İstanbul", false},      {"µm_Maße", false},
                        {"Zürich ſcan", false}};
  for (const Case& c : cases) {
    for (const std::string scope : {"", "/home/u/Übersicht/"}) {
      for (std::size_t keep : {std::size_t{0}, std::size_t{5}, std::size_t{1000}}) {
        SCOPED_TRACE(fmt::format("{} in '{}', keep {}", c.query, scope, keep));
        const std::string match = *search::fts_match_query(c.query);
        const StatementRanking expected = statement_ranking(*pool, c.query, scope);
        auto lists = search::best_full_text_matches(*pool, c.query, match, scope, keep);
        ASSERT_TRUE(lists) << lists.error();
        ASSERT_EQ(lists->has_value(), c.from_lists);
        if (!*lists) continue;
        EXPECT_EQ((*lists)->total, expected.total);
        const std::size_t kept = std::min(keep, expected.ranked.size());
        expect_ranked_as(**lists, {expected.ranked.begin(), expected.ranked.begin() + kept});
      }
    }
    // The search's page either way (no scope: the rows' folders are not on the disk).
    SCOPED_TRACE(c.query);
    const StatementRanking expected = statement_ranking(*pool, c.query, "");
    search::SearchRequest request{.query = c.query, .limit = 500};
    auto page = search::search_index(*pool, request);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->total, expected.total);
    ASSERT_EQ(page->files.size(), expected.ranked.size());
    for (std::size_t i = 0; i < page->files.size(); ++i)
      EXPECT_EQ(page->files[i].id, expected.ranked[i].first) << i;
  }
  EXPECT_GT(statement_ranking(*pool, "zÜRICH", "").total, 36) << "both cases found";
}

}  // namespace
}  // namespace diver::files::testing
