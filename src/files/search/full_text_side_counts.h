// The counts of a query's words that the weights of several phrases need: the full-text rows
// matching each word alone, in the whole table. Inside the search only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/search/full_text_ranges.h"
#include "files/search/full_text_rank.h"

namespace diver::files::search {

// The full-text rows that match one quoted phrase, in the whole table.
[[nodiscard]] db::SqlResult<std::int64_t> count_phrase(db::Connection& connection,
                                                       const std::string& quoted_word);

// Those counts cost more than the pass itself, so they run on connections of their own (as many
// as the pool gives without waiting, in a table of `split.rows_for_side_counts` rows or more)
// while the pass keeps what the score needs; a count that found no connection runs after the
// pass, on the search's own. A word given twice is counted once. The counts share a few
// threads, never more than the machine has cores, however many words the query holds.
class SideCounts {
 public:
  // Starts counting the words of three or more characters of `trimmed` (quoted as
  // `fts_match_query` quotes them), each in a read that sees `state`.
  SideCounts(db::ConnectionPool& pool, std::string_view trimmed, std::int64_t table_rows,
             const StateStamp& state, RangeSplit split, const std::stop_token& stop);
  SideCounts(const SideCounts&) = delete;
  SideCounts& operator=(const SideCounts&) = delete;

  // Waits for the counting threads.
  void join();
  // Each word's count, in the query's order; those not counted yet are counted on
  // `connection`. After `join`.
  [[nodiscard]] db::SqlResult<std::vector<std::int64_t>> hits(db::Connection& connection);

 private:
  std::vector<std::string> quoted_words_;
  std::vector<std::size_t> first_of_;  // the first place of each word's text
  std::vector<std::size_t> distinct_;  // the places of the words' first occurrences
  std::vector<std::optional<db::SqlResult<std::int64_t>>> counted_;
  std::atomic<std::size_t> next_count_{0};
  std::vector<std::jthread> counters_;
};

}  // namespace diver::files::search
