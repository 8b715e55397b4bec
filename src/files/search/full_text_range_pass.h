// The MATCH pass of a search: the full-text matches of its ranges read through SQLite's MATCH,
// joined with their `files` rows, each scored here where its texts are ASCII (by bm25() where
// SQLite must fold them). Inside the search only.
#pragma once

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/search/full_text_bm25.h"
#include "files/search/full_text_ranges.h"
#include "files/search/full_text_rank.h"

namespace diver::files::search {

// The distinct bit patterns of doubles met; few in practice (a row's saturation depends only on
// its frequency and size), so a small open-addressing table without a node per value.
class BitsSet {
 public:
  void insert(std::uint64_t bits) {
    if (bits == 0) {
      has_zero_ = true;
      return;
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(bits);
  }
  template <typename F>
  void each(F&& f) const {
    if (has_zero_) f(std::uint64_t{0});
    for (std::uint64_t bits : slots_)
      if (bits != 0) f(bits);
  }

 private:
  void place(std::uint64_t bits) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = (bits * 0x9E3779B97F4A7C15ull) >> 32 & mask;; at = (at + 1) & mask) {
      if (slots_[at] == bits) return;
      if (slots_[at] == 0) {
        slots_[at] = bits;
        ++size_;
        return;
      }
    }
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    size_ = 0;
    for (std::uint64_t bits : old)
      if (bits != 0) place(bits);
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  bool has_zero_ = false;
};

// What one range's pass found.
struct RangePass {
  explicit RangePass(std::size_t keep) : best(keep) {}
  std::int64_t full_text_rows = 0;
  std::int64_t matches = 0;
  Best best;
  // Scored by bm25() while the phrase's weight is not known yet: kept apart, every one.
  std::vector<RankedMatch> scored;
  // The distinct saturations met per rank class, while the weight is not known yet.
  std::array<BitsSet, 3> saturations;
  // Several phrases whose weights are being counted meanwhile: each match's key, size and
  // weighted frequencies (`frequencies` holds one run of them per key), scored at the end.
  std::vector<RankedMatch> unscored;
  std::vector<std::int64_t> unscored_tokens;
  std::vector<double> frequencies;
  bool plain = true;
};

// What the pass reads with: the search's connection and state, its ranges, the query.
struct PassQuery {
  db::ConnectionPool& pool;
  db::Connection& connection;
  const std::vector<Range>& ranges;
  RangeSplit split;
  const StateStamp& state;
  const std::stop_token& stop;
  const std::string& match;
  const std::vector<std::string>& phrases;
  std::string_view trimmed;
  const std::string& scope_prefix;
  std::size_t keep;
  // The scores without weights (one phrase: its rows are ranked by saturation alone).
  const Bm25& unweighted;
};

// Every range's pass. With `weights` each match is scored; without, several phrases' matches
// wait in `unscored` and one phrase's are ranked by their saturation (kept in `saturations`).
[[nodiscard]] db::SqlResult<std::vector<RangePass>> range_pass(const PassQuery& query,
                                                               const Bm25* weights);

}  // namespace diver::files::search
