// Checks shared by the tests of the full-text ranking: a ranking against the statements'.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/search/full_text_rank.h"
#include "files/search/query_text.h"

namespace diver::files::testing {

// The ranking `got` holds `want`'s ids and scores (to the bit), in their order; rows read on the
// way are the keys' own, in their order.
inline void expect_ranked_as(const search::TopMatches& got,
                             const std::vector<std::pair<std::int64_t, double>>& want) {
  ASSERT_EQ(got.best.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got.best[i].id, want[i].first) << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.best[i].score),
              std::bit_cast<std::uint64_t>(want[i].second))
        << i;
  }
  if (got.rows.empty()) return;
  ASSERT_EQ(got.rows.size(), got.best.size());
  for (std::size_t i = 0; i < got.rows.size(); ++i) EXPECT_EQ(got.rows[i].id, got.best[i].id) << i;
}

// The ranking statement of the search, with the exact folder prefix: every match's id and
// bm25() score in page order, and the count statement's total.
struct StatementRanking {
  std::vector<std::pair<std::int64_t, double>> ranked;
  std::int64_t total = 0;
};

inline StatementRanking statement_ranking(db::ConnectionPool& pool, const std::string& query,
                                          const std::string& scope) {
  const std::string match = *search::fts_match_query(query);
  const std::string scope_pattern =
      scope.empty() ? "%" : search::like_pattern(scope, search::LeadingPercent::No);
  StatementRanking out;
  EXPECT_TRUE(pool.query(
      "SELECT COUNT(*) FROM file_search JOIN files f ON f.id = file_search.rowid WHERE "
      "file_search MATCH ? AND f.path LIKE ? ESCAPE '\\' AND substr(f.path, 1, length(?)) = ?",
      {match, scope_pattern, scope, scope}, [&](db::Statement& row) -> db::SqlResult<void> {
        out.total = row.column_int(0);
        return {};
      }));
  EXPECT_TRUE(pool.query(
      "SELECT f.id, bm25(file_search, 8.0, 1.0) FROM file_search JOIN files f ON f.id = "
      "file_search.rowid WHERE file_search MATCH ? AND f.path LIKE ? ESCAPE '\\' AND "
      "substr(f.path, 1, length(?)) = ? ORDER BY CASE WHEN f.name = ? COLLATE NOCASE THEN 0 "
      "WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 1 ELSE 2 END, "
      "bm25(file_search, 8.0, 1.0), f.last_modified DESC, f.id ASC",
      {match, scope_pattern, scope, scope, query,
       search::like_pattern(query, search::LeadingPercent::No)},
      [&](db::Statement& row) -> db::SqlResult<void> {
        out.ranked.emplace_back(row.column_int(0), row.column_double(1));
        return {};
      }));
  return out;
}

}  // namespace diver::files::testing
