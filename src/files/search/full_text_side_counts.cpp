/*
 * Counts, for each word of a query, the full-text rows matching that word alone, with helper
 * threads doing what they can while the caller goes on. The constructor lists the words, maps
 * repeats to their first place and starts the threads; each takes the next uncounted word from a
 * shared atomic index and writes the result into that word's own slot. The caller then calls
 * `join` and after it `hits`, which fills the slots still empty on the caller's connection.
 */
#include "files/search/full_text_side_counts.h"

#include <algorithm>
#include <unordered_map>

#include "files/db/cache_size.h"
#include "files/search/query_text.h"
#include "logging/log.h"
#include "text/utf8.h"

namespace diver::files::search {

namespace {

constexpr std::string_view kPhraseCount =
    "SELECT count(*) FROM file_search WHERE file_search MATCH ?";

// Threads counting the phrases of a query beside its pass, at most.
constexpr std::size_t kMostCounters = 4;

}  // namespace

db::SqlResult<std::int64_t> count_phrase(db::Connection& connection,
                                         const std::string& quoted_word) {
  auto count = connection.prepare(kPhraseCount);
  if (!count) return std::unexpected(count.error());
  db::Statement& s = **count;
  auto bound = s.bind_all({quoted_word});
  if (!bound) return std::unexpected(bound.error());
  auto row = s.step();
  if (!row) {
    // A stepped statement holds its read open until it is reset, so the failure path resets it as
    // well.
    s.reset();
    return std::unexpected(row.error());
  }
  const std::int64_t hits = *row ? s.column_int(0) : 0;
  s.reset();
  return hits;
}

SideCounts::SideCounts(db::ConnectionPool& pool, std::string_view trimmed, std::int64_t table_rows,
                       const StateStamp& state, RangeSplit split, const std::stop_token& stop) {
  for (std::string_view word : split_unicode_whitespace(trimmed))
    if (count_scalars(word) >= 3) quoted_words_.push_back(db::double_quoted(word));
  first_of_.resize(quoted_words_.size());
  {
    // The keys are views into `quoted_words_`, so the map is built after that vector has stopped
    // growing. For the words a, b, a, `first_of_` becomes 0, 1, 0 and `distinct_` 0, 1.
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < quoted_words_.size(); ++i) {
      auto [at, fresh] = seen.try_emplace(quoted_words_[i], i);
      first_of_[i] = at->second;
      if (fresh) distinct_.push_back(i);
    }
  }
  // Sized before a thread starts: the threads write different elements without a lock, so the
  // vector must not move.
  counted_.resize(quoted_words_.size());
  // With 60,000 rows, 3 distinct words and 8 cores this gives 3 threads. `hardware_concurrency`
  // may return 0, which counts as one core.
  const std::size_t counter_threads =
      table_rows >= split.rows_for_side_counts
          ? std::min({distinct_.size(),
                      std::max<std::size_t>(1, std::thread::hardware_concurrency()), kMostCounters})
          : 0;
  for (std::size_t t = 0; t < counter_threads; ++t) {
    // `pool` and `state` are captured by reference and must outlive the threads.
    counters_.emplace_back([this, &pool, &state, stop] {
      if (next_count_.load() >= distinct_.size() || stop.stop_requested()) return;
      auto other = pool.try_acquire();
      if (!other) {
        log::warn(log::kSqlTarget, "search counter without a connection: {}", other.error());
        return;
      }
      if (!*other) return;
      db::CacheSize counting_cache(***other, kSearchCacheKib);
      // Counted in another state, it would not fit the totals: then it is counted after the
      // pass, on the search's own connection.
      db::ReadSnapshot counting(***other);
      if (!sees_state(counting, ***other, state)) return;
      // The fetch-and-increment hands each index to one thread.
      for (std::size_t k = next_count_++; k < distinct_.size() && !stop.stop_requested();
           k = next_count_++)
        counted_[distinct_[k]] = count_phrase(***other, quoted_words_[distinct_[k]]);
    });
  }
}

void SideCounts::join() {
  // Joining also makes the threads' writes to `counted_` visible to `hits`, which reads them
  // without a lock.
  for (std::jthread& counter : counters_)
    if (counter.joinable()) counter.join();
}

db::SqlResult<std::vector<std::int64_t>> SideCounts::hits(db::Connection& connection) {
  std::vector<std::int64_t> out(quoted_words_.size(), 0);
  for (std::size_t i = 0; i < quoted_words_.size(); ++i) {
    auto& count = counted_[first_of_[i]];
    if (!count) count = count_phrase(connection, quoted_words_[first_of_[i]]);
    // A failed count stays in its slot and fails the call; it is not tried again here.
    if (!*count) return std::unexpected(count->error());
    out[i] = **count;
  }
  return out;
}

}  // namespace diver::files::search
