#include "files/search/full_text_rank.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>
#include <optional>

#include "files/db/cache_size.h"
#include "files/db/read_snapshot.h"
#include "files/search/full_text_fold.h"
#include "files/search/full_text_lists.h"
#include "files/search/full_text_range_pass.h"
#include "files/search/full_text_ranges.h"
#include "files/search/full_text_side_counts.h"
#include "files/search/query_text.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace diver::files::search {

namespace {

using db::SqlResult;

// SQLite refuses LIKE patterns longer than this (its default limit); such a query is left to the
// statement, which fails as it always did.
constexpr std::size_t kLongestLikePattern = 50000;

// Several phrases: the matches kept apart by the pass scored with the weights of `hits`.
void weigh_several(std::vector<RangePass>& passes, const Bm25& weighted, std::size_t n) {
  for (RangePass& p : passes) {
    for (std::size_t k = 0; k < p.unscored.size(); ++k) {
      RankedMatch key = p.unscored[k];
      key.score = weighted.score({p.frequencies.data() + k * n, n}, p.unscored_tokens[k]);
      p.best.offer(key);
    }
  }
}

// One phrase: true when two saturations of one class that the pass met round to the same
// score with the weight known: they would tie there, and the later keys decide.
bool saturations_tie(const std::vector<RangePass>& passes, const Bm25& weighted) {
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double> values;
    for (const RangePass& p : passes)
      p.saturations[c].each(
          [&](std::uint64_t bits) { values.push_back(std::bit_cast<double>(bits)); });
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (std::size_t i = 1; i < values.size(); ++i)
      if (weighted.combine({&values[i - 1], 1}) == weighted.combine({&values[i], 1})) return true;
  }
  return false;
}

bool all_plain(const std::vector<RangePass>& passes) {
  return std::all_of(passes.begin(), passes.end(), [](const RangePass& p) { return p.plain; });
}

// The first `keep` of every pass's matches, in rank order.
TopMatches first_of_passes(std::vector<RangePass>& passes, std::size_t keep) {
  TopMatches top;
  for (RangePass& p : passes) {
    top.total += p.matches;
    top.best.insert(top.best.end(), p.best.keys().begin(), p.best.keys().end());
    top.best.insert(top.best.end(), p.scored.begin(), p.scored.end());
  }
  const std::size_t kept = std::min(keep, top.best.size());
  std::partial_sort(top.best.begin(), top.best.begin() + static_cast<std::ptrdiff_t>(kept),
                    top.best.end(), ranks_before);
  top.best.resize(kept);
  return top;
}

// The lists' ways for `phrases`; none when they cannot answer.
SqlResult<std::optional<TopMatches>> from_lists(db::ConnectionPool& pool,
                                                db::Connection& connection,
                                                const std::vector<std::string>& phrases,
                                                std::string_view trimmed,
                                                const std::string& scope_prefix, std::size_t keep,
                                                FullTextTotals totals, RangeSplit split) {
  try {
    return phrases.size() == 1 ? rare_phrase_matches(connection, phrases.front(), trimmed,
                                                     scope_prefix, keep, totals, &pool, split)
                               : several_phrase_matches(connection, phrases, trimmed, scope_prefix,
                                                        keep, totals, &pool, split);
  } catch (const std::exception& error) {
    // A damaged table (a count that overflows, a record that lies) is SQLite's to read.
    log::warn(log::kSqlTarget, "search reads the full-text lists through SQLite: {}", error.what());
    return std::optional<TopMatches>();
  }
}

}  // namespace

SqlResult<std::optional<TopMatches>> best_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix, std::size_t keep, RangeSplit split, db::Connection* own) {
  using Nothing = std::optional<TopMatches>;
  auto phrases = latin_phrases(trimmed);
  if (!phrases) return Nothing();
  // The MATCH pass below folds ASCII texts only: a phrase with other letters is answered from
  // the lists or by SQLite.
  const bool ascii = std::all_of(phrases->begin(), phrases->end(),
                                 [](const std::string& phrase) { return foldable(phrase); });
  const std::size_t n = phrases->size();
  if (like_pattern(trimmed, LeadingPercent::No).size() > kLongestLikePattern ||
      !valid_without_nul(trimmed))
    return Nothing();

  std::optional<db::PooledConnection> pooled;
  if (!own) {
    auto taken = pool.acquire();
    if (!taken) return std::unexpected(taken.error());
    pooled.emplace(std::move(*taken));
    own = &**pooled;
  }
  db::Connection& connection = *own;
  // The helpers and counters below are threads of their own: they take this one.
  const std::stop_token stop = shell::current_stop_token();
  // A connection the caller gives is sized by the caller, for the whole of its search.
  std::optional<db::CacheSize> cache;
  if (pooled) cache.emplace(connection, kSearchCacheKib);

  // The totals, the lists a rare phrase is read from, the matches and the phrases' counts all
  // belong to one state of the table: rows scored with totals of another state rank wrongly.
  db::ReadSnapshot snapshot(connection);
  if (auto begun = snapshot.begin(); !begun) return std::unexpected(begun.error());
  auto state = read_stamp(connection);
  if (!state) return std::unexpected(state.error());
  const std::optional<FullTextTotals> totals = decode_averages(state->averages, 2);
  const std::int64_t last_id = state->last_id;
  if (!totals || totals->rows <= 0) return Nothing();
  if (split.read_rare_lists) {
    SqlResult<std::optional<TopMatches>> rare = Nothing();
    try {
      rare = n == 1 ? rare_phrase_matches(connection, phrases->front(), trimmed, scope_prefix, keep,
                                          *totals, &pool, split)
                    : several_phrase_matches(connection, *phrases, trimmed, scope_prefix, keep,
                                             *totals, &pool, split);
    } catch (const std::exception& error) {
      // A damaged table (a count that overflows, a record that lies) is SQLite's to read.
      log::warn(log::kSqlTarget, "search reads the full-text lists through SQLite: {}",
                error.what());
      rare = Nothing();
    }
    if (!rare) return std::unexpected(rare.error());
    if (*rare) return rare;
  }
  if (split.read_rare_lists) {
    auto rare = from_lists(pool, connection, *phrases, trimmed, scope_prefix, keep, *totals, split);
    if (!rare) return std::unexpected(rare.error());
    if (*rare) return rare;
  }
  if (!ascii) return Nothing();
  if (stop.stop_requested()) return search_stopped();
  const std::vector<Range> ranges = split_ids(last_id, split);

  // Several phrases: each one's weight needs the rows matching it alone, counted beside the
  // pass.
  std::optional<SideCounts> counts;
  if (n > 1) counts.emplace(pool, trimmed, totals->rows, *state, split, stop);
  // One phrase: its weight comes from the rows the pass meets, known at its end. Until then the
  // rows are ranked by their saturation alone, which orders them as the score does unless two
  // saturations round to one score (checked below).
  const Bm25 unweighted(*totals, std::vector<std::int64_t>(n, 0));
  const PassQuery query{pool,  connection, ranges,  split,        *state, stop,
                        match, *phrases,   trimmed, scope_prefix, keep,   unweighted};

  auto passes = range_pass(query, nullptr);
  if (counts) counts->join();
  if (!passes) return std::unexpected(passes.error());
  // The counts left undone would be made on this connection now.
  if (stop.stop_requested()) return search_stopped();
  if (!all_plain(*passes)) return Nothing();

  if (n > 1) {
    auto hits = counts->hits(connection);
    if (!hits) return std::unexpected(hits.error());
    weigh_several(*passes, Bm25(*totals, *hits), n);
  } else {
    std::int64_t rows = 0;
    for (const RangePass& p : *passes) rows += p.full_text_rows;
    const Bm25 weighted(*totals, std::vector<std::int64_t>{rows});
    if (saturations_tie(*passes, weighted)) {
      // Then the pass runs again with the weight known.
      passes = range_pass(query, &weighted);
      if (!passes) return std::unexpected(passes.error());
      if (!all_plain(*passes)) return Nothing();
    } else {
      for (RangePass& p : *passes) {
        for (RankedMatch& key : p.best.keys()) {
          const double saturation = -key.score;
          key.score = weighted.combine({&saturation, 1});
        }
      }
    }
  }
  return std::optional(first_of_passes(*passes, keep));
}

SqlResult<std::optional<std::vector<RankedMatch>>> rank_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix) {
  auto top = best_full_text_matches(pool, trimmed, match, scope_prefix,
                                    std::numeric_limits<std::size_t>::max());
  if (!top) return std::unexpected(top.error());
  if (!*top) return std::optional<std::vector<RankedMatch>>();
  return std::optional(std::move((*top)->best));
}

}  // namespace diver::files::search
