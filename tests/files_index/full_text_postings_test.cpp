#include "files/search/full_text_postings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "files/db/varint.h"
#include "files/search/full_text_lists.h"
#include "files/search/full_text_rank.h"
#include "files/search/indexed_search.h"
#include "files/search/query_text.h"
#include "full_text_checks.h"
#include "index_fixture.h"
#include "support/log_folder.h"

namespace diver::files::testing {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes varints(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  for (std::uint64_t v : values) db::append_varint(out, v);
  return out;
}

TEST(FullTextPages, DecodesDoclistsAndRefusesWhatIsNotOne) {
  // Row 5: name offsets 0 and 3, path offset 7; row 7 (delta 2): deleted, no places; row 300
  // stored whole (a page began there): path offset 1.
  index::DoclistBytes doclist;
  doclist.append(varints({5, 2 * 5, 2, 5, 1, 1, 9, 2, 0 * 2 + 1}), true);
  doclist.append(varints({300, 2 * 3, 1, 1, 3}), true);
  index::RowList got;
  ASSERT_TRUE(index::decode_rows(doclist, 4, got));
  EXPECT_EQ(got.rows, (std::vector<std::int64_t>{5, 7, 300}));
  auto places = [&](const index::PlacesAt& at) {
    std::vector<std::uint64_t> out;
    EXPECT_EQ(at.list, 4u);
    EXPECT_TRUE(index::decode_places(std::span(doclist.bytes).subspan(at.offset, at.length), out));
    return out;
  };
  EXPECT_EQ(places(got.places[0]),
            (std::vector<std::uint64_t>{0, 3, (std::uint64_t{1} << 32) | 7}));
  EXPECT_EQ(got.places[1].length, 0u);
  EXPECT_EQ(places(got.places[2]), (std::vector<std::uint64_t>{(std::uint64_t{1} << 32) | 1}));
  // Only some rows: the others are stepped over.
  const std::vector<std::int64_t> only = {6, 300};
  index::RowList some;
  ASSERT_TRUE(index::decode_rows(doclist, 4, some, &only));
  EXPECT_EQ(some.rows, (std::vector<std::int64_t>{300}));

  auto rows_fail = [](Bytes bytes, std::vector<std::size_t> whole) {
    index::DoclistBytes d;
    d.bytes = std::move(bytes);
    d.whole_rowids = std::move(whole);
    index::RowList out;
    return !index::decode_rows(d, 0, out);
  };
  EXPECT_TRUE(rows_fail(varints({5, 2, 2}), {})) << "first rowid not whole";
  EXPECT_TRUE(rows_fail(varints({5, 2 * 4, 2}), {0})) << "list longer than the bytes";
  EXPECT_TRUE(rows_fail(Bytes{5, 2, 2, 0, 2, 2}, {0})) << "zero delta";
  EXPECT_TRUE(rows_fail(varints({5, 2 * 2, 2, 3}), {0, 3})) << "whole rowid inside a list";
  EXPECT_TRUE(rows_fail(Bytes{5, 2, 2, 5, 2, 2}, {0, 3})) << "whole rowid not above the last";
  EXPECT_TRUE(rows_fail(Bytes{5, 0x81}, {0})) << "cut varint";
  EXPECT_TRUE(rows_fail(varints({5, 2, 2}), {0, 9})) << "whole rowid never met";
  EXPECT_TRUE(rows_fail(varints({5, 2, 2, ~std::uint64_t{0} - 2, 2, 2}), {0}))
      << "delta past the largest rowid";
  auto places_fail = [](Bytes list) {
    std::vector<std::uint64_t> out;
    return !index::decode_places(list, out);
  };
  EXPECT_TRUE(places_fail({0})) << "offset step zero";
  EXPECT_TRUE(places_fail(varints({1, 1, 2, 1, 1, 2}))) << "column not after the last";
  EXPECT_TRUE(places_fail({1, 1, 1})) << "column without an offset";
  EXPECT_TRUE(places_fail({0x81})) << "cut varint";
  EXPECT_TRUE(places_fail(varints({5, ~std::uint64_t{0}}))) << "offset wrapping around";
}

TEST(FullTextPages, NewestEntryOfARowStands) {
  // Each row's "places" here are told apart by their offset alone.
  auto list = [](std::vector<std::pair<std::int64_t, std::uint32_t>> rows) {
    index::RowList p;
    for (auto [row, length] : rows) {
      p.rows.push_back(row);
      p.places.push_back({0, static_cast<std::uint32_t>(row * 10 + length), length});
    }
    return p;
  };
  auto offsets = [](const index::RowList& l) {
    std::vector<std::uint32_t> out;
    for (const index::PlacesAt& at : l.places) out.push_back(at.offset);
    return out;
  };
  // Newest first: row 2 deleted there, row 3 written again, row 9 new.
  const auto merged = index::merge_newest_first(
      {list({{2, 0}, {3, 4}, {9, 1}}), list({{1, 1}, {2, 5}, {3, 6}}), list({{2, 8}, {4, 2}})});
  EXPECT_EQ(merged.rows, (std::vector<std::int64_t>{1, 3, 4, 9}));
  EXPECT_EQ(offsets(merged), (std::vector<std::uint32_t>{11, 34, 42, 91}));
  // Segments of rows apart, in any age order.
  const auto apart =
      index::merge_newest_first({list({{7, 3}, {8, 0}}), list({{1, 1}, {2, 5}}), list({})});
  EXPECT_EQ(apart.rows, (std::vector<std::int64_t>{1, 2, 7}));
  EXPECT_EQ(offsets(apart), (std::vector<std::uint32_t>{11, 25, 73}));
  // One segment with rows: its list as it is.
  const auto alone = index::merge_newest_first({list({}), list({{4, 2}, {6, 1}})});
  EXPECT_EQ(alone.rows, (std::vector<std::int64_t>{4, 6}));
  EXPECT_EQ(offsets(alone), (std::vector<std::uint32_t>{42, 61}));
}

// A term read over its segments is what merging each one's decoded rows gives, whether their
// rows lie apart (each once, in any age order) or not, deletions included.
TEST(FullTextPages, TermOverSegmentsIsTheMergeOfTheirRows) {
  // A doclist of (row, deleted) entries, each row present with one place at offset 0.
  auto doclist = [](std::vector<std::pair<unsigned char, bool>> entries) {
    index::DoclistBytes out;
    std::vector<unsigned char> bytes;
    unsigned char last = 0;
    for (auto [row, deleted] : entries) {
      bytes.push_back(bytes.empty() ? row : static_cast<unsigned char>(row - last));
      if (deleted) {
        bytes.push_back(0x01);
      } else {
        bytes.insert(bytes.end(), {0x02, 0x02});
      }
      last = row;
    }
    out.append(bytes, true);
    return out;
  };
  const std::vector<std::vector<index::DoclistBytes>> cases = {
      {doclist({{7, false}, {9, false}}), doclist({{1, false}, {3, false}})},
      {doclist({{1, false}, {3, false}}), doclist({{7, false}, {9, false}})},
      {doclist({{10, true}}), doclist({{1, false}, {2, false}})},
      {doclist({{2, true}, {5, false}}), doclist({{1, false}, {2, false}}), {}},
      {doclist({{3, false}}), doclist({{1, false}, {3, false}, {4, false}})},
  };
  const std::vector<std::int64_t> only = {2, 3, 9};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    for (const std::vector<std::int64_t>* filter :
         {static_cast<const std::vector<std::int64_t>*>(nullptr), &only}) {
      SCOPED_TRACE(fmt::format("case {}{}", c, filter ? ", some rows" : ""));
      std::vector<index::RowList> by_age(cases[c].size());
      for (std::size_t k = 0; k < cases[c].size(); ++k)
        ASSERT_TRUE(
            index::decode_rows(cases[c][k], static_cast<std::uint32_t>(k), by_age[k], filter));
      const index::RowList expected = index::merge_newest_first(by_age);
      index::RowList got;
      ASSERT_TRUE(index::decode_term(cases[c], got, filter));
      EXPECT_EQ(got.rows, expected.rows);
      ASSERT_EQ(got.places.size(), expected.places.size());
      for (std::size_t i = 0; i < got.places.size(); ++i) {
        EXPECT_EQ(got.places[i].list, expected.places[i].list) << i;
        EXPECT_EQ(got.places[i].offset, expected.places[i].offset) << i;
      }
    }
  }
}

std::vector<std::pair<std::int64_t, double>> ranking_of(const search::TopMatches& matches) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (const search::RankedMatch& key : matches.best) out.emplace_back(key.id, key.score);
  return out;
}

// The index as SQLite writes it: small pages (lists across many of them), many segments, rows
// renamed and deleted (entries marked deleted in newer segments), non-ASCII rows.
class FullTextPostings : public IndexFixture {
 protected:
  void fill(int automerge, unsigned seed) {
    exec(
        fmt::format("INSERT INTO file_search(file_search, rank) VALUES ('pgsz', 64);"
                    "INSERT INTO file_search(file_search, rank) VALUES ('automerge', {});",
                    automerge));
    std::mt19937 random(seed);
    const std::vector<std::string> words = {
        "report", "budget", "plan",    "Tax", "kitchen",
        "aaaa",   "ab",     "REPORT_", "b_p", "r\xC3\xA9sum\xC3\xA9"};
    auto word = [&] { return words[random() % (words.size() - (random() % 50 != 0))]; };
    auto name = [&] {
      std::string out = word();
      for (unsigned k = random() % 3; k > 0; --k) out += std::string("_- ")[random() % 3] + word();
      if (random() % 3 == 0) out += fmt::format(" {}", random() % 40);
      return out;
    };
    std::int64_t next = 0;
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error();
    db::Connection& c = **connection;
    for (int batch = 0; batch < 40; ++batch) {
      ASSERT_TRUE(c.execute("BEGIN"));
      for (int i = 0; i < 40; ++i, ++next) {
        const std::string file = name();
        const std::string path = fmt::format("/r/{}/{}/{}.{}", word(), next % 7, file, next);
        auto done = c.execute(
            "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
            "VALUES (?, ?, 1, ?, 0, 1)",
            {path, file, std::int64_t{1000 + static_cast<std::int64_t>(random() % 4)}});
        ASSERT_TRUE(done) << done.error();
      }
      // Later batches rename and delete some earlier rows.
      for (int i = 0; batch > 2 && i < 6; ++i) {
        const auto id = static_cast<std::int64_t>(1 + random() % next);
        if (i % 3 == 0) {
          ASSERT_TRUE(c.execute("DELETE FROM files WHERE id = ?", {id}));
        } else {
          const std::string file = name();
          ASSERT_TRUE(c.execute(
              "UPDATE files SET name = ?1, path = '/r/moved/' || ?1 || '.' || ?2 WHERE id = ?2",
              {file, id}));
        }
      }
      ASSERT_TRUE(c.execute("COMMIT"));
    }
  }

  // A reader of the lists of the table `fill` leaves, its merges finished so that several
  // levels are read; no reader when a merge was left under way (the MATCH answers then).
  struct Lists {
    std::optional<db::PooledConnection> connection;
    std::optional<search::PostingReader> reader;
  };
  Lists filled_lists(int automerge, unsigned seed) {
    Lists out;
    fill(automerge, seed);
    if (automerge != 0) exec("INSERT INTO file_search(file_search, rank) VALUES ('merge', 100000)");
    auto connection = pool->acquire();
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return out;
    out.connection.emplace(std::move(*connection));
    auto reader = search::PostingReader::open(**out.connection);
    EXPECT_TRUE(reader) << reader.error();
    if (!reader) return out;
    if (*reader)
      out.reader.emplace(std::move(**reader));
    else
      EXPECT_NE(automerge, 0);
    return out;
  }

  // The table's averages record.
  search::FullTextTotals totals() {
    search::FullTextTotals out;
    EXPECT_TRUE(pool->query("SELECT block FROM file_search_data WHERE id = 1", {},
                            [&](db::Statement& row) -> db::SqlResult<void> {
                              out = *search::decode_averages(row.column_blob(0), 2);
                              return {};
                            }));
    return out;
  }

  // Every (row, column, offset) of every term, as SQLite's own vocabulary table reads them.
  std::map<std::string, std::set<std::tuple<std::int64_t, int, std::int64_t>>> vocabulary() {
    exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.words USING fts5vocab(main, file_search, "
        "instance)");
    std::map<std::string, std::set<std::tuple<std::int64_t, int, std::int64_t>>> out;
    auto done = pool->query(
        "SELECT term, doc, col, offset FROM temp.words", {},
        [&](db::Statement& row) -> db::SqlResult<void> {
          out[row.column_text(0)].insert(
              {row.column_int(1), row.column_text(2) == "path" ? 1 : 0, row.column_int(3)});
          return {};
        });
    EXPECT_TRUE(done) << done.error();
    return out;
  }
};

TEST_F(FullTextPostings, ListsAreTheOnesSqliteReads) {
  for (int automerge : {0, 4}) {
    SCOPED_TRACE(automerge);
    auto lists = filled_lists(automerge, 7 + static_cast<unsigned>(automerge));
    if (!lists.reader) continue;
    search::PostingReader& reader = *lists.reader;
    EXPECT_GT(number("SELECT count(*) FROM file_search_data WHERE id > (1 << 37) AND "
                     "(id & ((1 << 31) - 1)) > 3"),
              0)
        << "lists span pages";
    const auto expected = vocabulary();
    ASSERT_GT(expected.size(), 40u);
    for (const auto& [token, instances] : expected) {
      auto got = reader.rows(token);
      ASSERT_TRUE(got) << got.error();
      ASSERT_TRUE(*got) << token;
      std::set<std::tuple<std::int64_t, int, std::int64_t>> read;
      for (std::size_t i = 0; i < (*got)->list.rows.size(); ++i) {
        std::vector<std::uint64_t> places;
        ASSERT_TRUE((*got)->places(i, places));
        ASSERT_FALSE(places.empty());
        for (std::uint64_t place : places)
          read.insert({(*got)->list.rows[i], static_cast<int>(place >> 32),
                       static_cast<std::int64_t>(place & 0xFFFFFFFF)});
      }
      EXPECT_EQ(read, instances) << token;
      auto pages = reader.pages(token);
      ASSERT_TRUE(pages);
      EXPECT_GE(*pages, 1);
    }
    auto absent = reader.rows("zzz");
    ASSERT_TRUE(absent && *absent);
    EXPECT_TRUE((*absent)->list.rows.empty());
    exec("DELETE FROM files; INSERT INTO file_search(file_search) VALUES ('delete-all');");
  }
}

// A cursor walks a term's rows as SQLite's vocabulary reads them, with their places, over pages
// and segments, deletions and rewrites included; a seek lands on the first row not below it.
TEST_F(FullTextPostings, CursorsWalkTheListsSqliteReads) {
  for (int automerge : {0, 4}) {
    SCOPED_TRACE(automerge);
    auto lists = filled_lists(automerge, 11 + static_cast<unsigned>(automerge));
    if (!lists.reader) continue;
    search::PostingReader& reader = *lists.reader;
    const auto expected = vocabulary();
    ASSERT_GT(expected.size(), 40u);
    const std::int64_t last = number("SELECT max(id) FROM files") + 2;
    for (const auto& [token, instances] : expected) {
      SCOPED_TRACE(token);
      std::map<std::int64_t, std::set<std::pair<int, std::int64_t>>> rows;
      for (const auto& [row, column, offset] : instances) rows[row].insert({column, offset});
      auto cursor = reader.cursor(token);
      ASSERT_TRUE(cursor) << cursor.error();
      ASSERT_TRUE(*cursor);
      std::map<std::int64_t, std::set<std::pair<int, std::int64_t>>> walked;
      while (!(*cursor)->at_end()) {
        std::vector<std::uint64_t> places;
        ASSERT_TRUE((*cursor)->places(places));
        auto& at = walked[(*cursor)->row()];
        for (std::uint64_t place : places)
          at.insert({static_cast<int>(place >> 32), static_cast<std::int64_t>(place & 0xFFFFFFFF)});
        ASSERT_EQ((*cursor)->next(), search::TermCursor::Moved::Ok);
      }
      EXPECT_EQ(walked, rows);
      // Seeks forward by uneven steps, from a fresh cursor.
      auto seeking = reader.cursor(token);
      ASSERT_TRUE(seeking && *seeking);
      for (std::int64_t target = 0; target <= last; target += 1 + target % 5) {
        ASSERT_EQ((*seeking)->seek(target), search::TermCursor::Moved::Ok);
        auto first = rows.lower_bound(target);
        if (first == rows.end()) {
          EXPECT_TRUE((*seeking)->at_end()) << target;
          break;
        }
        ASSERT_FALSE((*seeking)->at_end()) << target;
        EXPECT_EQ((*seeking)->row(), first->first) << target;
      }
    }
    auto absent = reader.cursor("zzz");
    ASSERT_TRUE(absent && *absent);
    EXPECT_TRUE((*absent)->at_end());
    exec("DELETE FROM files; INSERT INTO file_search(file_search) VALUES ('delete-all');");
  }
}

// Searches answered from the lists are the MATCH pass's answers: the total, the order, the
// scores to the bit, in and out of a folder, for every number kept.
TEST_F(FullTextPostings, RarePhrasesAnswerAsTheMatchPass) {
  fill(0, 3);
  const std::vector<std::string> queries = {
      "budget_plan", "t_p",   "kitchen",        "aaaa", "aaaaa",  "tax 3", "b_p",
      "report_b",    "ort_",  "plan-kitchen",   "zzzz", "REPORT", "sum",   "moved/b",
      "get plan",    "r/tax", "kitchen_aaaa 1", "_-_",  "Tax_ab", "ab ab", "ud"};
  const search::RangeSplit match_pass{.connections = 1, .pieces = 1, .read_rare_lists = false};
  int answered = 0;
  for (const std::string& query : queries) {
    const auto match = search::fts_match_query(query);
    if (!match) continue;
    for (const std::string scope : {"", "/r/moved/", "/r/Tax/"}) {
      for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{1000}}) {
        SCOPED_TRACE(fmt::format("{} in '{}', keep {}", query, scope, keep));
        auto lists = search::best_full_text_matches(*pool, query, *match, scope, keep);
        auto pass = search::best_full_text_matches(*pool, query, *match, scope, keep, match_pass);
        ASSERT_TRUE(lists && pass);
        ASSERT_EQ(lists->has_value(), pass->has_value());
        if (!*lists) continue;
        EXPECT_EQ((*lists)->total, (*pass)->total);
        expect_ranked_as(**lists, ranking_of(**pass));
      }
      // Whole pages, from the start and from further on, as the MATCH pass gives them (the
      // rows' folders are not on the disk, so no scope).
      for (std::int64_t offset : {0, 2, 50}) {
        if (!scope.empty()) break;
        SCOPED_TRACE(fmt::format("{} from {}", query, offset));
        search::SearchRequest request{.query = query, .limit = 3, .offset = offset};
        auto page = search::search_index(*pool, request);
        request.split = match_pass;
        auto passed = search::search_index(*pool, request);
        ASSERT_TRUE(page && passed);
        EXPECT_EQ(page->total, passed->total);
        EXPECT_EQ(page->files, passed->files);
      }
    }
    auto phrases = search::ascii_phrases(query);
    if (!phrases || phrases->size() != 1) continue;
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    auto totals = db::SqlResult<search::FullTextTotals>(search::FullTextTotals{});
    ASSERT_TRUE(pool->query("SELECT block FROM file_search_data WHERE id = 1", {},
                            [&](db::Statement& row) -> db::SqlResult<void> {
                              totals = *search::decode_averages(row.column_blob(0), 2);
                              return {};
                            }));
    auto direct =
        search::rare_phrase_matches(**connection, phrases->front(), query, "", 10, *totals);
    ASSERT_TRUE(direct) << direct.error();
    answered += direct->has_value() ? 1 : 0;
  }
  EXPECT_GE(answered, 10) << "most of these phrases are read from the lists";
}

// Queries of several words answered from their lists are the statements' answers: the total,
// the order and bm25()'s scores to the bit, in and out of a folder, for every number kept, and
// the pages of the search. Words with repeated trigrams, words given twice, words in no row.
TEST_F(FullTextPostings, SeveralWordsAnswerAsTheStatements) {
  fill(0, 3);
  const std::vector<std::string> queries = {"report plan",
                                            "budget tax",
                                            "kitchen aaaa",
                                            "aaaa aaaaa",
                                            "aaa aaaa aaaaa",
                                            "REPORT report",
                                            "report report report",
                                            "plan-kitchen tax",
                                            "t_p b_p",
                                            "r/tax kitchen",
                                            "moved/b report",
                                            "ort_ rep",
                                            "kitchen 3 plan",
                                            "report budget plan",
                                            "get plan",
                                            "udg eport",
                                            "_-_ report",
                                            "tax ab REPORT",
                                            "zzzz report",
                                            "plan zzzz",
                                            "kitchen_aaaa report_b",
                                            "r\xC3\xA9sum\xC3\xA9 report"};
  int answered = 0;
  for (const std::string& query : queries) {
    for (const std::string scope : {"", "/r/moved/", "/r/Tax/", "/r/report/1/"}) {
      SCOPED_TRACE(fmt::format("{} in '{}'", query, scope));
      const StatementRanking expected = statement_ranking(*pool, query, scope);
      for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{1000}}) {
        SCOPED_TRACE(fmt::format("keep {}", keep));
        auto lists = search::best_full_text_matches(*pool, query, *search::fts_match_query(query),
                                                    scope, keep);
        ASSERT_TRUE(lists) << lists.error();
        // A word SQLite alone can fold: its statement ranks.
        if (!*lists) {
          EXPECT_FALSE(search::ascii_phrases(query));
          continue;
        }
        EXPECT_EQ((*lists)->total, expected.total);
        const auto kept = static_cast<std::ptrdiff_t>(std::min(keep, expected.ranked.size()));
        expect_ranked_as(**lists, {expected.ranked.begin(), expected.ranked.begin() + kept});
      }
      // The pages of the search itself (the rows' folders are not on the disk, so no scope).
      for (std::int64_t offset : {0, 2, 40}) {
        if (!scope.empty()) break;
        search::SearchRequest request{.query = query, .limit = 4, .offset = offset};
        auto page = search::search_index(*pool, request);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->total, expected.total);
        std::vector<std::int64_t> got, want;
        for (const FileRecord& record : page->files) got.push_back(record.id);
        for (std::size_t i = static_cast<std::size_t>(offset);
             i < expected.ranked.size() && want.size() < 4; ++i)
          want.push_back(expected.ranked[i].first);
        EXPECT_EQ(got, want) << "from " << offset;
      }
    }
    // Taken from the lists, not by the MATCH pass behind them.
    auto phrases = search::ascii_phrases(query);
    if (!phrases || phrases->size() < 2) continue;
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    auto direct = search::several_phrase_matches(**connection, *phrases, query, "", 10, totals());
    ASSERT_TRUE(direct) << direct.error();
    answered += direct->has_value() ? 1 : 0;
  }
  // The others match a row with a non-ASCII text, which SQLite's bm25() scores.
  EXPECT_GE(answered, 12) << "most of these queries are read from the lists";
}

// Full-text rows whose `files` rows are gone, among the matches of several words: they weigh
// the words as in bm25(), but are no matches; the lists still answer.
TEST_F(FullTextPostings, FullTextRowsWithoutTheirRowsWeighButDoNotMatch) {
  fill(0, 5);
  const std::string query = "budget plan";
  const std::string match = *search::fts_match_query(query);
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(pool->query("SELECT rowid FROM file_search WHERE file_search MATCH ? ORDER BY rowid",
                          {match}, [&](db::Statement& row) -> db::SqlResult<void> {
                            ids.push_back(row.column_int(0));
                            return {};
                          }));
  ASSERT_GT(ids.size(), 6u);
  // Rows gone behind the index's back: two side by side, one alone, the last.
  exec("DROP TRIGGER files_search_after_delete");
  for (std::size_t at : {std::size_t{1}, std::size_t{2}, ids.size() / 2, ids.size() - 1})
    exec(fmt::format("DELETE FROM files WHERE id = {}", ids[at]));
  const StatementRanking expected = statement_ranking(*pool, query, "");
  ASSERT_EQ(expected.total, static_cast<std::int64_t>(ids.size()) - 4);
  auto lists = search::best_full_text_matches(*pool, query, match, "", 1000);
  ASSERT_TRUE(lists && *lists);
  EXPECT_EQ((*lists)->total, expected.total);
  expect_ranked_as(**lists, expected.ranked);
  auto connection = pool->acquire();
  ASSERT_TRUE(connection);
  auto several =
      search::several_phrase_matches(**connection, {"budget", "plan"}, query, "", 1000, totals());
  ASSERT_TRUE(several) << several.error();
  EXPECT_TRUE(*several) << "answered from the lists";
}

// Rows of one folder whose names are not their paths' last components, some of the same
// length: the name and the path are counted apart.
TEST_F(FullTextPostings, NamesApartFromTheirPathsCountApart) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/r/plan/reportreport", "report_12345"},    // the path holds the word twice, the name once
      {"/r/plan/budget_a", "report_a"},            // the name alone holds "report"
      {"/r/plan/report_a", "budget_a"},            // the path alone
      {"/r/plan/report_budget", "report_budget"},  // both
      {"/r/plan/Ã©tÃ©_report", "budget_Ã©tÃ©"},   {"/r/report/budget_b", "budget_b"}};
  for (std::size_t i = 0; i < rows.size(); ++i)
    exec(
        fmt::format("INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
                    "VALUES ('{}', '{}', 1, {}, 0, 1)",
                    rows[i].first, rows[i].second, 1000 + static_cast<int>(i % 2)));
  for (const std::string query : {"report budget", "budget report", "report plan", "port budg"}) {
    SCOPED_TRACE(query);
    const StatementRanking expected = statement_ranking(*pool, query, "");
    ASSERT_GT(expected.total, 0);
    auto connection = pool->acquire();
    ASSERT_TRUE(connection);
    auto phrases = search::ascii_phrases(query);
    ASSERT_TRUE(phrases);
    auto several =
        search::several_phrase_matches(**connection, *phrases, query, "", 1000, totals());
    ASSERT_TRUE(several) << several.error();
    ASSERT_TRUE(*several) << "answered from the lists";
    EXPECT_EQ((*several)->total, expected.total);
    expect_ranked_as(**several, expected.ranked);
  }
}

// Under an SQLite whose pages the reader was not checked against, every query takes the MATCH
// way, with the same answers, and the log says so once.
TEST_F(FullTextPostings, AnUncheckedSqliteTakesTheMatchWay) {
  fill(0, 3);
  diver::testing::LogFolder log;
  struct Restore {
    ~Restore() { search::take_sqlite_version_as(0); }
  } restore;
  for (const int version : {0, 3040000, 3999999}) {
    SCOPED_TRACE(version);
    search::take_sqlite_version_as(version);
    const bool checked = version == 0;
    EXPECT_EQ(search::pages_readable_by_this_sqlite(), checked);
    for (const std::string query : {"kitchen", "report plan", "budget"}) {
      SCOPED_TRACE(query);
      {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto reader = search::PostingReader::open(**connection);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(reader->has_value(), checked);
        auto phrases = search::ascii_phrases(query);
        ASSERT_TRUE(phrases);
        auto several =
            search::several_phrase_matches(**connection, *phrases, query, "", 1000, totals());
        ASSERT_TRUE(several) << several.error();
        EXPECT_EQ(several->has_value(), checked);
      }
      const StatementRanking expected = statement_ranking(*pool, query, "");
      auto best =
          search::best_full_text_matches(*pool, query, *search::fts_match_query(query), "", 1000);
      ASSERT_TRUE(best && *best);
      EXPECT_EQ((*best)->total, expected.total);
      expect_ranked_as(**best, expected.ranked);
    }
  }
  const std::string text = log.text();
  for (const std::string version : {"3040000", "3999999"}) {
    const std::string line = "SQLite " + version + " is not a version the search's page reader";
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "said once";
  }
  EXPECT_EQ(text.find(fmt::format("SQLite {} is not", sqlite3_libversion_number())),
            std::string::npos);
}

// A row whose texts no longer hold what was indexed, or a full-text row without its row: the
// lists give way to the MATCH pass, which counts such rows as it always did.
TEST_F(FullTextPostings, RowsOutOfStepWithTheIndexLeaveTheAnswerToTheMatchPass) {
  fill(0, 5);
  exec(
      "INSERT INTO file_search(rowid, name, path) VALUES (99999, 'kitchen orphan', "
      "'/gone/kitchen orphan')");
  // A row renamed behind the index's back: the index still has its old texts.
  exec(
      "DROP TRIGGER files_search_after_update;"
      "UPDATE files SET name = 'renamed', path = '/r/renamed' WHERE id = (SELECT min(rowid) FROM "
      "file_search WHERE file_search MATCH '\"kitchen\" AND \"report\"')");
  const search::RangeSplit match_pass{.connections = 1, .pieces = 1, .read_rare_lists = false};
  for (const std::string query :
       {"kitchen orphan", "orphan", "kitchen", "kitchen report", "report kitchen"}) {
    SCOPED_TRACE(query);
    const auto match = *search::fts_match_query(query);
    auto lists = search::best_full_text_matches(*pool, query, match, "", 50);
    auto pass = search::best_full_text_matches(*pool, query, match, "", 50, match_pass);
    ASSERT_TRUE(lists && pass && *lists && *pass);
    EXPECT_EQ((*lists)->total, (*pass)->total);
    ASSERT_EQ((*lists)->best.size(), (*pass)->best.size());
    for (std::size_t i = 0; i < (*lists)->best.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>((*lists)->best[i].score),
                std::bit_cast<std::uint64_t>((*pass)->best[i].score));
  }
  // The renamed row is among the matches: the lists give way.
  auto connection = pool->acquire();
  ASSERT_TRUE(connection);
  auto several = search::several_phrase_matches(**connection, {"kitchen", "report"},
                                                "kitchen report", "", 50, totals());
  ASSERT_TRUE(several) << several.error();
  EXPECT_FALSE(*several);
}

// Rows whose texts hold Latin letters beside ASCII (German folders, accented names, capitals
// among them) are read from the lists as ASCII rows are, with the tokens of their characters;
// texts with a letter that folds onto an ASCII one (long s, Kelvin sign) leave the answer to the
// MATCH pass. Either way: the statements' total, order and scores to the bit.
TEST_F(FullTextPostings, LatinLettersInTheTextsAnswerFromTheListsAsTheStatements) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Quittung_Scan_0042.pdf", "/home/u/Übersicht/Quittung_Scan_0042.pdf"},
      {"QUITTUNG_scan_0042 (Kopie).pdf", "/home/u/MÜNCHEN/Belege/QUITTUNG_scan_0042 (Kopie).pdf"},
      {"résumé quittung_scan_0042", "/home/u/Prüfung/résumé quittung_scan_0042"},
      {"Quittung_Scan_0043.pdf", "/home/u/Docs/Quittung_Scan_0043.pdf"},
      {"Bewerbung_Ferien_Zürich.odt", "/home/u/Bewerbung/Bewerbung_Ferien_Zürich.odt"},
      {"Bewerbung_Ferien.txt", "/home/u/Ärger/Bewerbung_Ferien.txt"},
      {"Bewerbung_Ferien_ſcan.txt", "/home/u/Docs/Bewerbung_Ferien_ſcan.txt"},
      {"\xE2\x84\xAA"
       "itchen_plan.txt",
       "/home/u/Docs/\xE2\x84\xAA"
       "itchen_plan.txt"},
      {"kitchen_plan.txt", "/home/u/Küche/kitchen_plan.txt"},
  };
  // Small pages, so that the lists' lengths show in their pages.
  exec("INSERT INTO file_search(file_search, rank) VALUES ('pgsz', 64)");
  std::string insert = "BEGIN;";
  for (int copy = 0; copy < 30; ++copy)
    for (std::size_t i = 0; i < rows.size(); ++i)
      insert += fmt::format(
          "INSERT INTO files (path, name, size, last_modified) VALUES ('{}{}', '{}', 1, {});",
          rows[i].second, copy == 0 ? "" : fmt::format(".{}", copy), rows[i].first,
          1000 + (copy * 7 + static_cast<int>(i)) % 5);
  exec(insert + "COMMIT;");
  // The folding itself, as SQLite's tokenizer does it.
  EXPECT_EQ(number("SELECT count(*) FROM file_search WHERE file_search MATCH '\"scan.txt\"'"), 30);
  EXPECT_EQ(number("SELECT count(*) FROM file_search WHERE file_search MATCH '\"kitchen\"'"), 60);

  const search::FullTextTotals table = totals();
  struct Case {
    std::string query;
    bool from_lists;  // answered from the lists, not the MATCH pass
  };
  const Case cases[] = {{"Quittung_Scan_0042", true},
                        {"quittung_scan_0043", true},
                        {"Bewerbung_Ferien", false},
                        {"ferien_z", true},
                        {"kitchen_plan", false},
                        {"scan_00", true},
                        {"resume", true}};
  for (const Case& c : cases) {
    for (const std::string scope : {"", "/home/u/Übersicht/"}) {
      SCOPED_TRACE(fmt::format("{} in '{}'", c.query, scope));
      const std::string match = *search::fts_match_query(c.query);
      const StatementRanking expected = statement_ranking(*pool, c.query, scope);
      auto lists = search::best_full_text_matches(*pool, c.query, match, scope, 1000);
      ASSERT_TRUE(lists && *lists);
      EXPECT_EQ((*lists)->total, expected.total);
      expect_ranked_as(**lists, expected.ranked);
      auto connection = pool->acquire();
      ASSERT_TRUE(connection);
      const std::string phrase = search::ascii_phrases(c.query)->front();
      auto direct = search::rare_phrase_matches(**connection, phrase, c.query, scope, 1000, table);
      ASSERT_TRUE(direct) << direct.error();
      EXPECT_EQ(direct->has_value(), c.from_lists);
    }
  }
}

// A word with long lists is answered by walking its covering trigrams' lists side by side, as
// the statements answer it: the total, the order and bm25()'s scores to the bit, in and out of
// a folder, for every number kept.
TEST_F(FullTextPostings, CommonWordsAnswerFromTheWalkOfTheirListsAsTheStatements) {
  exec("INSERT INTO file_search(file_search, rank) VALUES ('pgsz', 64)");
  std::string insert = "BEGIN;";
  for (int n = 0; n < 3000; ++n)
    insert += fmt::format(
        "INSERT INTO files (path, name, size, last_modified) VALUES "
        "('/home/u/{0}/{1}', '{1}', 1, {2});",
        n % 9 == 0 ? "Übersicht" : fmt::format("Docs {}", n % 4),
        n % 3 == 0 ? fmt::format("Lieferung_{}_Plan.pdf", n)
                   : fmt::format("Rechnung {} lieferung{}.txt", n, n % 2 ? " Lieferung" : ""),
        1000 + n % 6);
  exec(insert + "COMMIT;");
  const search::FullTextTotals table = totals();
  for (const std::string query : {"Lieferung", "plan.pdf", "ung_1", "rechnung"}) {
    for (const std::string scope : {"", "/home/u/Übersicht/"}) {
      for (std::size_t keep : {std::size_t{0}, std::size_t{200}, std::size_t{5000}}) {
        SCOPED_TRACE(fmt::format("{} in '{}', keep {}", query, scope, keep));
        const StatementRanking expected = statement_ranking(*pool, query, scope);
        if (scope.empty()) {
          ASSERT_GT(expected.total, 300);
        }
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        auto walked = search::rare_phrase_matches(
            **connection, *search::ascii_phrases(query)->begin(), query, scope, keep, table);
        ASSERT_TRUE(walked) << walked.error();
        ASSERT_TRUE(*walked) << "answered from the lists";
        EXPECT_EQ((*walked)->total, expected.total);
        const std::size_t kept = std::min(keep, expected.ranked.size());
        expect_ranked_as(**walked, {expected.ranked.begin(), expected.ranked.begin() + kept});
      }
    }
  }
}

}  // namespace
}  // namespace diver::files::testing
